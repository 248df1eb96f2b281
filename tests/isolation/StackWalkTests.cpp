// The walk a crash handler makes over the crashed thread's stack, with nothing but system calls:
// checked in this process against the return addresses the functions on the stack record of
// themselves, reached the ways a crash reaches the handler.

#include "isolation/StackWalk.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace quarn::isolation;

OwnMappings mappings; // large: static storage, as in the crash handler

void readMappings()
{
    mappings.clear();
    const auto maps = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    ASSERT_GE (maps, 0);
    char buffer[1000]; // a size that splits lines, as the handler's reads may

    for (ssize_t got; (got = ::read (maps, buffer, sizeof (buffer))) > 0;)
        mappings.addText (buffer, (std::size_t) got);

    ::close (maps);
}

/** The return addresses the functions between the test and the walk recorded, innermost
    first, and what the walk found. */
struct Walk
{
    std::vector<std::uintptr_t> recorded;
    std::vector<WalkedFrame> walked;
};

Walk* current = nullptr;

void walkFrom (const void* context)
{
    WalkedFrame frames[64];
    const auto count = walkStack (context, mappings, frames, 64);
    current->walked.assign (frames, frames + count);
}

__attribute__ ((noinline)) void walkFromHere()
{
    ucontext_t context {};
    ::getcontext (&context);
    walkFrom (&context);
}

void walkInSignalHandler (int, siginfo_t*, void* context)
{
    walkFrom (context);
}

__attribute__ ((noinline)) void raiseSignal()
{
    ::raise (SIGUSR1);
}

int compareAndWalk (const void* a, const void* b)
{
    if (current->walked.empty())
        walkFromHere();

    return *static_cast<const int*> (a) - *static_cast<const int*> (b);
}

enum class Reach
{
    directly,        // the state getcontext() saves
    throughTheSystem, // inside qsort: frames of the C library, which keeps no frame pointers
    bySignal          // from a signal handler on a stack of its own, as a crash is
};

__attribute__ ((noinline)) void innermost (Reach reach)
{
    current->recorded.push_back ((std::uintptr_t) __builtin_return_address (0));

    if (reach == Reach::directly)
    {
        walkFromHere();
    }
    else if (reach == Reach::throughTheSystem)
    {
        int values[] { 3, 1, 2, 5, 4 };
        std::qsort (values, 5, sizeof (int), compareAndWalk);
    }
    else
    {
        raiseSignal();
    }

    asm volatile ("" ::: "memory"); // the walk is not the last call: its frame stays
}

// Built without a frame pointer: only its call frame information tells where its caller is.
__attribute__ ((noinline, optimize ("omit-frame-pointer"))) void withoutFramePointer (Reach reach)
{
    current->recorded.push_back ((std::uintptr_t) __builtin_return_address (0));
    innermost (reach);
    asm volatile ("" ::: "memory");
}

__attribute__ ((noinline)) void outermost (Reach reach)
{
    current->recorded.push_back ((std::uintptr_t) __builtin_return_address (0));
    withoutFramePointer (reach);
    asm volatile ("" ::: "memory");
}

TEST (StackWalk, FindsEveryCallerUpTheStackWithoutTheSystemsUnwinder)
{
    std::vector<char> alternateStack (64 * 1024);
    stack_t stack {};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ASSERT_EQ (::sigaltstack (&stack, nullptr), 0);

    struct sigaction handler {};
    handler.sa_sigaction = walkInSignalHandler;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    struct sigaction previous {};
    ASSERT_EQ (::sigaction (SIGUSR1, &handler, &previous), 0);

    for (const auto reach : { Reach::directly, Reach::throughTheSystem, Reach::bySignal })
    {
        SCOPED_TRACE ((int) reach);
        readMappings();
        Walk walk;
        current = &walk;
        outermost (reach);
        current = nullptr;

        // Each function's own return address is there, in order, each marked as one.
        std::size_t next = 0;

        for (const auto& frame : walk.walked)
        {
            if (next < walk.recorded.size() && frame.address == walk.recorded[walk.recorded.size() - 1 - next])
            {
                EXPECT_TRUE (frame.isReturnAddress);
                ++next;
            }
        }

        EXPECT_EQ (next, walk.recorded.size()) << walk.walked.size() << " frames walked";
        EXPECT_GT (walk.walked.size(), walk.recorded.size() + 2) << "and on up through the test runner";
    }

    ::sigaction (SIGUSR1, &previous, nullptr);
    stack.ss_flags = SS_DISABLE;
    ::sigaltstack (&stack, nullptr);
}

TEST (StackWalk, ReadsOnlyWhatIsMappedAndNamesTheModuleOfAnAddress)
{
    readMappings();
    int onTheStack = 42;
    int copy = 0;
    EXPECT_TRUE (readOwnMemory ((std::uintptr_t) &onTheStack, &copy, sizeof (copy)));
    EXPECT_EQ (copy, 42);

    // A page that was mapped and is no longer: the read fails, nothing faults.
    auto* page = ::mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (page, MAP_FAILED);
    ::munmap (page, 4096);
    EXPECT_FALSE (readOwnMemory ((std::uintptr_t) page, &copy, sizeof (copy)));
    EXPECT_FALSE (readOwnMemory (0, &copy, sizeof (copy)));

    // The C library's code is in a module whose image starts with its ELF header.
    const auto start = mappings.moduleStartOf ((std::uintptr_t) &std::qsort);
    char magic[4] {};
    ASSERT_NE (start, 0u);
    ASSERT_TRUE (readOwnMemory (start, magic, sizeof (magic)));
    EXPECT_EQ (std::string (magic, 4), "\x7f" "ELF");
    EXPECT_EQ (mappings.moduleStartOf (0), 0u);
}
} // namespace
