#include "isolation/Wakeup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using quarn::isolation::Wakeup;

/** Words shared with a forked child, as they would be with a helper. */
struct SharedWords
{
    std::atomic<std::uint32_t> word;
    std::atomic<std::uint32_t> waitIsOver;
};

volatile std::sig_atomic_t interruptions = 0;

void countInterruption (int)
{
    interruptions = interruptions + 1;
}

void sleepFor (long milliseconds)
{
    timespec duration { 0, milliseconds * 1000000 };
    ::nanosleep (&duration, nullptr);
}

/** What the other process does while this one waits. It only uses what is safe after fork(). */
enum class Other
{
    signalsFirst,         // before the wait begins
    interruptsWithSignal, // UNIX signals at the waiting process until its wait is over
    wakesWithoutSignal,   // futex wake-ups that leave the word as it was, until the wait is over
    signalsLater          // signal() while the other waits
};

TEST (Wakeup, ReturnsWhenTheWordMovesAndOnlyThenBeforeItsDeadline)
{
    struct Case { const char* name; Other other; std::chrono::milliseconds timeout; bool signalled; };
    const Case cases[] = {
        { "signalled before the wait", Other::signalsFirst, 10s, true },
        { "interrupted by UNIX signals", Other::interruptsWithSignal, 400ms, false },
        { "woken with the word unmoved", Other::wakesWithoutSignal, 400ms, false },
        { "signalled by another process during the wait", Other::signalsLater, 10s, true },
    };

    auto* mapped = ::mmap (nullptr, sizeof (SharedWords), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (mapped, MAP_FAILED);
    auto& shared = *::new (mapped) SharedWords();

    struct sigaction interrupt {};
    interrupt.sa_handler = countInterruption; // without SA_RESTART: the wait sees EINTR
    struct sigaction previous {};
    ASSERT_EQ (::sigaction (SIGUSR1, &interrupt, &previous), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Wakeup wakeup (shared.word);
        const auto expected = wakeup.current();
        shared.waitIsOver = 0;
        interruptions = 0;

        if (c.other == Other::signalsFirst)
            wakeup.signal();

        const auto waiter = ::getpid();
        const auto child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            if (c.other == Other::signalsLater)
            {
                sleepFor (20);
                wakeup.signal();
            }

            while (c.other != Other::signalsFirst && c.other != Other::signalsLater && shared.waitIsOver == 0)
            {
                if (c.other == Other::interruptsWithSignal)
                    ::kill (waiter, SIGUSR1);
                else
                    ::syscall (SYS_futex, &shared.word, FUTEX_WAKE, 1, nullptr, nullptr, 0);

                sleepFor (5);
            }

            ::_exit (0);
        }

        const auto deadline = std::chrono::steady_clock::now() + c.timeout;
        const auto signalled = wakeup.waitUntil (expected, deadline);
        const auto returned = std::chrono::steady_clock::now();
        shared.waitIsOver = 1;

        int status = 0;
        ::waitpid (child, &status, 0);
        EXPECT_EQ (signalled, c.signalled);

        if (! c.signalled)
        {
            EXPECT_GE (returned, deadline) << "gave up before its deadline";
        }
        else
        {
            // A wake-up that was lost would still read as signalled, once the deadline let
            // the wait look at the word again.
            EXPECT_LT (returned, deadline) << "woke only at its deadline";
        }

        if (c.other == Other::interruptsWithSignal)
        {
            EXPECT_GT (interruptions, 0) << "the case never interrupted the wait";
        }
    }

    ::sigaction (SIGUSR1, &previous, nullptr);
    ::munmap (mapped, sizeof (SharedWords));
}
} // namespace
