#include "CrashReporter.h"

#include "StackWalk.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn::isolation
{
namespace
{
int reportDescriptor = -1;

constexpr int fatalSignals[] { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGXCPU };
constexpr std::size_t maxFrames = 64;
constexpr std::size_t handlerStackBytes = 64 * 1024;

std::atomic<long> reportingThread { 0 }; // the thread that writes the report; 0 until one crashes
std::atomic<int> reportedSignal { 0 };   // the signal it writes it for
std::atomic<long long> realtimeLimitMicroseconds { 0 };

static_assert (std::atomic<long>::is_always_lock_free && std::atomic<long long>::is_always_lock_free);

// Static storage: more than a handler's stack holds.
OwnMappings mappings;
char mapsLine[4096 + 128]; // a path, and the fields before it
std::size_t mapsLineLength = 0;

void writeAll (const char* data, std::size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (reportDescriptor, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        data += written;
        size -= (std::size_t) written;
    }
}

void writeText (const char* text) noexcept
{
    writeAll (text, std::strlen (text));
}

/** "key 0x1f\n", formatted by hand: no printf in a signal handler. */
void writeLine (const char* key, std::uintptr_t value) noexcept
{
    char digits[2 * sizeof (value) + 4];
    auto* end = digits + sizeof (digits);
    auto* first = end;
    *--first = '\n';

    do
    {
        *--first = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);

    *--first = 'x';
    *--first = '0';
    *--first = ' ';
    writeText (key);
    writeAll (first, (std::size_t) (end - first));
}

/** One line of the memory map, complete: into the table the walk uses, and into the report
    when it maps a file, the only lines our plug-in names frames with. */
void takeMapsLine() noexcept
{
    mappings.addText (mapsLine, mapsLineLength);
    mappings.addText ("\n", 1);

    if (const auto* path = static_cast<const char*> (std::memchr (mapsLine, '/', mapsLineLength)); path != nullptr)
    {
        writeAll (mapsLine, mapsLineLength);
        writeText ("\n");
    }

    mapsLineLength = 0;
}

void copyMemoryMap() noexcept
{
    mappings.clear();
    mapsLineLength = 0;
    const auto maps = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);

    if (maps < 0)
        return;

    char buffer[4096];

    for (;;)
    {
        const auto got = ::read (maps, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[i] == '\n')
                takeMapsLine();
            else if (mapsLineLength < sizeof (mapsLine))
                mapsLine[mapsLineLength++] = buffer[i];
        }
    }

    ::close (maps);
}

/** Puts a real-time thread back to normal scheduling: true if it was real-time. */
bool leaveRealtimeScheduling() noexcept
{
    const auto policy = ::sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;

    if (policy != SCHED_FIFO && policy != SCHED_RR)
        return false;

    const sched_param normal {};
    ::sched_setscheduler (0, SCHED_OTHER, &normal);
    return true;
}

/** Whether the signal comes again by itself when the handler returns: a fault, whose
    instruction runs again. A signal that was sent, or a trap that has passed, does not. */
bool repeatsOnReturn (int signal, int code) noexcept
{
    return (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE) && code > 0;
}

void restoreDefault (int signal) noexcept
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset (&byDefault.sa_mask);
    ::sigaction (signal, &byDefault, nullptr);
}

/** Ends the process now with `signal`, as it would have ended without us. */
[[noreturn]] void endNow (int signal) noexcept
{
    restoreDefault (signal);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signal);
    ::sigprocmask (SIG_UNBLOCK, &only, nullptr);
    ::raise (signal);
    ::_exit (128 + signal);
}

/** A thread that crashes while another one reports: the process ends with the other one's
    signal once its report is written. */
[[noreturn]] void waitForTheEnd() noexcept
{
    for (;;)
        ::pause();
}

void reportFatalSignal (int signal, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;
    const auto self = (long) ::syscall (SYS_gettid);
    long reporter = 0;

    if (! reportingThread.compare_exchange_strong (reporter, self))
    {
        // A signal in this thread's own report (a fault in it, an abort, SIGXCPU): its report
        // goes no further, and says so by missing its last line.
        if (reporter == self)
            endNow (reportedSignal.load());

        waitForTheEnd();
    }

    reportedSignal = signal;
    const auto wasRealtime = leaveRealtimeScheduling();

    writeLine ("signal", (std::uintptr_t) signal);

    if (signal == SIGSEGV || signal == SIGBUS)
        writeLine ("address", (std::uintptr_t) info->si_addr);

    writeLine ("pc", programCounterIn (context));
    writeLine ("sp", stackPointerIn (context));

    if (const auto limit = realtimeLimitMicroseconds.load(); signal == SIGXCPU && wasRealtime && limit > 0)
        writeLine ("ranwithoutpause", (std::uintptr_t) limit);

    writeText ("maps\n");
    copyMemoryMap();
    writeText ("frames\n");

    WalkedFrame frames[maxFrames];
    const auto count = walkStack (context, mappings, frames, maxFrames);

    for (std::size_t i = 0; i < count; ++i)
        writeLine (frames[i].isReturnAddress ? "return" : "interrupted", frames[i].address);

    writeText ("end\n");
    errno = savedErrno;

    restoreDefault (signal);

    // Raised now, it waits until the handler returns, as the signal is blocked while it runs.
    if (! repeatsOnReturn (signal, info->si_code))
        ::raise (signal);
}

/** A stack for the handlers on one thread, given back when the thread ends. */
struct HandlerStack
{
    HandlerStack() : memory (std::make_unique<char[]> (handlerStackBytes))
    {
        stack_t stack {};
        stack.ss_sp = memory.get();
        stack.ss_size = handlerStackBytes;
        ::sigaltstack (&stack, nullptr);
    }

    ~HandlerStack()
    {
        stack_t stack {};
        stack.ss_flags = SS_DISABLE;
        ::sigaltstack (&stack, nullptr);
    }

    HandlerStack (const HandlerStack&) = delete;
    HandlerStack& operator= (const HandlerStack&) = delete;

    std::unique_ptr<char[]> memory;
};
} // namespace

void CrashReporter::install (int descriptor)
{
    reportDescriptor = descriptor;
    ::fcntl (descriptor, F_SETFD, FD_CLOEXEC);

    // Not reset when it runs: a second thread that crashes meanwhile must come to the handler
    // too, and wait there, rather than end the process in the middle of the first one's report.
    struct sigaction action {};
    action.sa_sigaction = reportFatalSignal;
    action.sa_flags = (int) (SA_SIGINFO | SA_ONSTACK);
    sigemptyset (&action.sa_mask);

    for (const auto signal : fatalSignals)
        ::sigaction (signal, &action, nullptr);

    giveThisThreadAHandlerStack();
}

void CrashReporter::giveThisThreadAHandlerStack()
{
    thread_local HandlerStack stack;
}

void CrashReporter::setRealtimeLimit (std::chrono::microseconds limit) noexcept
{
    realtimeLimitMicroseconds = (long long) limit.count();
}
} // namespace quarn::isolation
