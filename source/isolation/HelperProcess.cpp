#include "HelperProcess.h"

#include "FileDescriptor.h"
#include "ParentTie.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace quarn::isolation
{
namespace
{
/** What the child was doing when it failed, sent with errno through the error pipe. */
enum class ChildStep : int
{
    handDescriptors,
    run
};

struct ChildFailure
{
    ChildStep step;
    int error;
};

std::string describeError (int error)
{
    return std::system_category().message (error);
}

/** Blocks every signal on the calling thread while it lives, so that a thread started
    meanwhile begins with all of them blocked. */
class AllSignalsBlocked
{
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        ::sigfillset (&all);
        ::pthread_sigmask (SIG_SETMASK, &all, &previous);
    }

    ~AllSignalsBlocked()
    {
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

    AllSignalsBlocked (const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator= (const AllSignalsBlocked&) = delete;

private:
    sigset_t previous {};
};
} // namespace

//==============================================================================
/** Everything the forked child needs, made before forking: between fork and exec it may not
    allocate, since another thread of the host may have held the allocator's lock. */
struct HelperProcess::Launch
{
    std::string executable;
    std::vector<std::string> argumentStrings;
    std::vector<std::string> environmentStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    std::vector<int> descriptors;
    std::vector<int> scratch;
    UniqueFd devNull;
    int closeLimit = 0;

    std::promise<std::string> started;
};

namespace
{
[[noreturn]] void failInChild (int errorFd, ChildStep step)
{
    const ChildFailure failure { step, errno };
    [[maybe_unused]] const auto written = ::write (errorFd, &failure, sizeof (failure));
    ::_exit (127);
}

/** Runs in the forked child: only async-signal-safe calls from here on. */
[[noreturn]] void becomeHelper (const std::vector<int>& descriptors,
                                std::vector<int>& scratch,
                                int devNull,
                                int errorFd,
                                int closeLimit,
                                const char* executable,
                                char* const* argv,
                                char* const* envp)
{
    // The host's handlers must not run in here, and exec keeps ignored signals ignored:
    // the helper starts with every signal at its default.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;

    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        ::sigaction (signalNumber, &defaultAction, nullptr);

    const auto count = static_cast<int> (descriptors.size());
    const auto firstUnhanded = 3 + count;

    // Every descriptor that matters first moves above the numbers being handed out, so that
    // none is overwritten before it is handed on, whatever numbers the caller's have; the
    // error pipe too, which must stay open until exec.
    const auto movedErrorFd = ::fcntl (errorFd, F_DUPFD_CLOEXEC, firstUnhanded);

    if (movedErrorFd < 0)
        failInChild (errorFd, ChildStep::handDescriptors);

    errorFd = movedErrorFd;

    const auto stdinSource = ::fcntl (devNull, F_DUPFD_CLOEXEC, firstUnhanded);

    if (stdinSource < 0)
        failInChild (errorFd, ChildStep::handDescriptors);

    for (int i = 0; i < count; ++i)
    {
        scratch[static_cast<size_t> (i)] = ::fcntl (descriptors[static_cast<size_t> (i)], F_DUPFD_CLOEXEC, firstUnhanded);

        if (scratch[static_cast<size_t> (i)] < 0)
            failInChild (errorFd, ChildStep::handDescriptors);
    }

    // dup2() leaves the new descriptor open across exec.
    if (::dup2 (stdinSource, 0) < 0)
        failInChild (errorFd, ChildStep::handDescriptors);

    for (int i = 0; i < count; ++i)
        if (::dup2 (scratch[static_cast<size_t> (i)], 3 + i) < 0)
            failInChild (errorFd, ChildStep::handDescriptors);

    // Everything else the host has open, and it may be hundreds, goes at exec. Marking rather
    // than closing keeps the error pipe until exec has succeeded.
    if (::close_range (static_cast<unsigned int> (firstUnhanded), ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    {
        // Kernels before 5.11 cannot mark a range: close one by one.
        for (int fd = firstUnhanded; fd < closeLimit; ++fd)
            if (fd != errorFd)
                ::close (fd);
    }

    sigset_t none;
    ::sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);

    ::execve (executable, argv, envp);
    failInChild (errorFd, ChildStep::run);
}

pid_t reapRetrying (pid_t pid, int& status)
{
    for (;;)
    {
        const auto result = ::waitpid (pid, &status, 0);

        if (result >= 0 || errno != EINTR)
            return result;
    }
}
} // namespace

//==============================================================================
HelperProcess::HelperProcess (ConstructionKey, EndCallback callback)
    : onEnd (std::move (callback))
{
}

HelperProcess::~HelperProcess()
{
    if (! watcher.joinable())
        return;

    end (defaultEndTimeout);

    // Destroyed from the end callback: the watching thread touches nothing of ours once the
    // callback returns, so it can be let go.
    if (watcher.get_id() == std::this_thread::get_id())
        watcher.detach();
    else
        watcher.join();
}

HelperProcess::StartResult HelperProcess::start (const Command& command, EndCallback onEnd)
{
    const auto failure = [&command] (const std::string& what, int error) {
        return StartResult { nullptr, "Could not " + what + " " + command.executable + ": " + describeError (error) };
    };

    for (const auto fd : command.descriptors)
        if (::fcntl (fd, F_GETFD) < 0)
            return failure ("hand descriptor " + std::to_string (fd) + " to", errno);

    auto launch = std::make_unique<Launch>();
    launch->executable = command.executable;
    launch->descriptors = command.descriptors;
    launch->scratch.resize (command.descriptors.size());

    launch->argumentStrings.push_back (command.executable);
    launch->argumentStrings.insert (launch->argumentStrings.end(), command.arguments.begin(), command.arguments.end());

    const auto parentPrefix = std::string (parentPidVariable) + "=";

    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp (*entry, parentPrefix.c_str(), parentPrefix.size()) != 0)
            launch->environmentStrings.emplace_back (*entry);

    launch->environmentStrings.push_back (parentPrefix + std::to_string (::getpid()));

    for (auto& argument : launch->argumentStrings)
        launch->argv.push_back (argument.data());

    for (auto& entry : launch->environmentStrings)
        launch->envp.push_back (entry.data());

    launch->argv.push_back (nullptr);
    launch->envp.push_back (nullptr);

    launch->devNull = UniqueFd (::open ("/dev/null", O_RDONLY | O_CLOEXEC));

    if (! launch->devNull)
        return failure ("open /dev/null for", errno);

    rlimit openFiles {};
    launch->closeLimit = ::getrlimit (RLIMIT_NOFILE, &openFiles) == 0 && openFiles.rlim_cur != RLIM_INFINITY
                             ? static_cast<int> (std::min<rlim_t> (openFiles.rlim_cur, 1 << 20))
                             : 1 << 20;

    auto started = launch->started.get_future();
    auto process = std::make_unique<HelperProcess> (ConstructionKey(), std::move (onEnd));

    try
    {
        // The watching thread runs with every signal blocked: the host's signal handlers then
        // never run on it, and the forked child cannot take one before it has reset them.
        const AllSignalsBlocked blocked;
        process->watcher = std::thread (&HelperProcess::watch, process.get(), std::move (launch));
    }
    catch (const std::system_error& e)
    {
        return failure ("start a thread to watch", e.code().value());
    }

    auto error = started.get();

    if (! error.empty())
    {
        process->watcher.join();
        return { nullptr, std::move (error) };
    }

    return { std::move (process), {} };
}

//==============================================================================
void HelperProcess::watch (std::unique_ptr<Launch> launch)
{
    // The helper is forked here, not on the caller's thread, because the kernel sends the
    // helper's parent-death signal (tieToParent()) when the thread that forked it ends, not
    // only the process; this thread lives exactly as long as the helper.
    auto errorPipe = openPipe();

    if (! errorPipe.readEnd)
    {
        launch->started.set_value ("Could not open a pipe to start " + launch->executable + ": " + describeError (errno));
        return;
    }

    const auto child = ::fork();

    if (child == 0)
        becomeHelper (launch->descriptors, launch->scratch, launch->devNull.get(), errorPipe.writeEnd.get(),
                      launch->closeLimit, launch->executable.c_str(), launch->argv.data(), launch->envp.data());

    if (child < 0)
    {
        launch->started.set_value ("Could not start " + launch->executable + ": " + describeError (errno));
        return;
    }

    errorPipe.writeEnd.reset();

    // The error pipe closes on a successful exec with nothing written; a failing child writes
    // why before it exits.
    ChildFailure failure {};
    ssize_t received = 0;

    do
        received = ::read (errorPipe.readEnd.get(), &failure, sizeof (failure));
    while (received < 0 && errno == EINTR);

    if (received == static_cast<ssize_t> (sizeof (failure)))
    {
        int status = 0;
        reapRetrying (child, status);

        const auto what = failure.step == ChildStep::run ? std::string ("run ") : std::string ("hand descriptors to ");
        launch->started.set_value ("Could not " + what + launch->executable + ": " + describeError (failure.error));
        return;
    }

    pid = child;
    launch->started.set_value ({});
    launch.reset();

    // WNOWAIT leaves the helper a zombie until it is reaped under the lock, so that end()
    // never signals a pid that has been reaped and perhaps given to another process.
    siginfo_t info {};
    int waited = 0;

    do
        waited = ::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOWAIT);
    while (waited != 0 && errno == EINTR);

    auto status = unknownWaitStatus;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (waited == 0)
        {
            int reaped = 0;

            if (reapRetrying (pid, reaped) == pid)
                status = reaped;
        }

        waitStatus = status;
    }

    endedCondition.notify_all();

    // Moved out, so that the callback may destroy this object while it runs.
    auto callback = std::move (onEnd);

    if (callback)
        callback (status);
}

void HelperProcess::sendSignal (int signalNumber)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! waitStatus.has_value())
        ::kill (pid, signalNumber);
}

//==============================================================================
bool HelperProcess::hasEnded() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return waitStatus.has_value();
}

std::optional<int> HelperProcess::getWaitStatus() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return waitStatus;
}

bool HelperProcess::waitForEnd (std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard (lock);
    return endedCondition.wait_for (guard, timeout, [this] { return waitStatus.has_value(); });
}

int HelperProcess::end (std::chrono::milliseconds timeout)
{
    sendSignal (SIGTERM);

    if (! waitForEnd (timeout))
        sendSignal (SIGKILL);

    std::unique_lock<std::mutex> guard (lock);
    endedCondition.wait (guard, [this] { return waitStatus.has_value(); });
    return *waitStatus;
}
} // namespace quarn::isolation
