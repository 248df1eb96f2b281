#include "Wakeup.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn::isolation
{
namespace
{
// No FUTEX_PRIVATE_FLAG anywhere: the word is in memory shared with another process, and a
// private futex would be keyed on this process's address space only.

std::uint32_t* wordOf (std::atomic<std::uint32_t>* counter) noexcept
{
    return reinterpret_cast<std::uint32_t*> (counter);
}

timespec toTimespec (Deadline deadline) noexcept
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds> (deadline.time_since_epoch()).count();

    // A deadline before the clock's start has passed already.
    if (sinceEpoch <= 0)
        return {};

    timespec result {};
    result.tv_sec = (time_t) (sinceEpoch / 1000000000);
    result.tv_nsec = (long) (sinceEpoch % 1000000000);
    return result;
}
} // namespace

void Wakeup::signal() noexcept
{
    counter->fetch_add (1, std::memory_order_release);
    ::syscall (SYS_futex, wordOf (counter), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool Wakeup::waitUntil (std::uint32_t expected, Deadline deadline) const noexcept
{
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, where plain FUTEX_WAIT takes a
    // relative one: going back to waiting after EINTR or a spurious wake-up then never pushes
    // the deadline out, and needs no clock read.
    const auto until = toTimespec (deadline);

    for (;;)
    {
        if (counter->load (std::memory_order_acquire) != expected)
            return true;

        const auto result = ::syscall (SYS_futex, wordOf (counter), FUTEX_WAIT_BITSET, expected, &until,
                                       nullptr, FUTEX_BITSET_MATCH_ANY);

        if (result == 0 || errno == EINTR || errno == EAGAIN)
            continue;

        // ETIMEDOUT, or a failure that waiting again would only repeat.
        return counter->load (std::memory_order_acquire) != expected;
    }
}
} // namespace quarn::isolation
