/*
 * Puts a FIFO on disk and times a call against it on a second thread, settling the answer before a
 * stuck reader is released.
 */
#include "NamedPipe.h"

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testkit
{
NamedPipe::NamedPipe (const juce::File& pipeFile) : file (pipeFile)
{
    file.getParentDirectory().createDirectory();
    ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
}

bool NamedPipe::exists() const
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

bool NamedPipe::callReturns (const std::function<void()>& call, int timeoutMs) const
{
    std::packaged_task<void()> task (call);
    auto done = task.get_future();
    std::thread worker (std::move (task));

    const auto returned = done.wait_for (std::chrono::milliseconds (timeoutMs)) == std::future_status::ready;

    // A reader waiting to open the pipe opens with this writer, and then reads an end of file.
    while (done.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
    {
        // With O_NONBLOCK this open fails at once when no reader is there, rather than hanging the
        // test; the loop then tries again after another 50 ms.
        const auto writer = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (writer >= 0)
            ::close (writer);
    }

    worker.join();
    // Rethrows in the caller whatever `call` threw on the worker.
    done.get();
    return returned;
}
} // namespace testkit
