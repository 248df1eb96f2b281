#include "CrashReporter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

namespace quarn::isolation
{
namespace
{
int reportDescriptor = -1;

constexpr int fatalSignals[] { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
constexpr int maxFrames = 64;
constexpr std::size_t handlerStackBytes = 64 * 1024;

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

std::uintptr_t programCounterOf (void* context) noexcept
{
    const auto* machine = &static_cast<ucontext_t*> (context)->uc_mcontext;
#if defined(__x86_64__)
    return (std::uintptr_t) machine->gregs[REG_RIP];
#elif defined(__aarch64__)
    return (std::uintptr_t) machine->pc;
#else
    (void) machine;
    return 0;
#endif
}

void copyMemoryMap() noexcept
{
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

        writeAll (buffer, (std::size_t) got);
    }

    ::close (maps);
}

void reportFatalSignal (int signal, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;
    writeLine ("signal", (std::uintptr_t) signal);

    if (signal == SIGSEGV || signal == SIGBUS)
        writeLine ("address", (std::uintptr_t) info->si_addr);

    writeLine ("pc", programCounterOf (context));

    void* frames[maxFrames];
    const auto count = ::backtrace (frames, maxFrames);

    for (int i = 0; i < count; ++i)
        writeLine ("frame", (std::uintptr_t) frames[i]);

    writeText ("maps\n");
    copyMemoryMap();
    errno = savedErrno;

    // The handler is reset now. A fault comes again when its instruction runs again and ends the
    // process; a signal that was sent, or a trap that has passed, is raised again to do so.
    if (signal == SIGTRAP || info->si_code <= 0)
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

    // The first backtrace() loads the unwinder, which allocates: never in the handler.
    void* warmUp[1];
    ::backtrace (warmUp, 1);

    struct sigaction action {};
    action.sa_sigaction = reportFatalSignal;
    action.sa_flags = (int) (SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
    sigemptyset (&action.sa_mask);

    for (const auto signal : fatalSignals)
        ::sigaction (signal, &action, nullptr);

    giveThisThreadAHandlerStack();
}

void CrashReporter::giveThisThreadAHandlerStack()
{
    thread_local HandlerStack stack;
}
} // namespace quarn::isolation
