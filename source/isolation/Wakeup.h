#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quarn::isolation
{
/** A moment to stop waiting at. steady_clock is CLOCK_MONOTONIC on Linux, which is the same
    clock in every process, so a deadline can be shared with or computed by another process. */
using Deadline = std::chrono::steady_clock::time_point;

static_assert (std::atomic<std::uint32_t>::is_always_lock_free && sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t),
               "A word that is waited on across processes must be a plain lock-free 32-bit word");

//==============================================================================
/** Wakes a thread of another process that waits on a 32-bit word both share: a futex on a
    counter living in shared memory.

    The word counts signals. A waiter reads current(), checks whatever it waits for, and if it
    is not there yet waits with the value it read: a signal that came in between has moved the
    word, so the wait returns at once and no wake-up is lost.

    Neither signal() nor the waits allocate or lock; the only system call is the futex itself,
    so both are for the audio threads of either process. Any number of threads and processes
    may signal and wait on the same word. */
class Wakeup
{
public:
    /** Waits and wakes on `word`, which must outlive this and stay mapped. */
    explicit Wakeup (std::atomic<std::uint32_t>& word) noexcept : counter (&word) {}

    /** The count of signals so far, to pass to a wait that follows. */
    std::uint32_t current() const noexcept { return counter->load (std::memory_order_acquire); }

    /** Moves the word and wakes every thread of every process waiting on it. */
    void signal() noexcept;

    /** Waits until the word is no longer `expected` (true: signalled) or `deadline` has passed
        (false). Interruptions by a UNIX signal and wake-ups that did not move the word go back to
        waiting, for no longer than the same deadline. */
    bool waitUntil (std::uint32_t expected, Deadline deadline) const noexcept;

    /** The same, with the deadline `timeout` from now. */
    bool waitFor (std::uint32_t expected, std::chrono::nanoseconds timeout) const noexcept
    {
        return waitUntil (expected, std::chrono::steady_clock::now() + timeout);
    }

private:
    std::atomic<std::uint32_t>* counter;
};
} // namespace quarn::isolation
