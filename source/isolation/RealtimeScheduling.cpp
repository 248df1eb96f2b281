#include "RealtimeScheduling.h"

#include "RealtimeKit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn::isolation
{
namespace
{
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Past the longest block a real-time host plays (8192 samples at 44.1 kHz are 186 ms), so a
// block that keeps up never meets it, and a small part of the 2 s after which our plug-in ends
// a helper that answers nothing: a block that loops for ever starves the other threads of its
// core for no longer than this.
constexpr microseconds preferredSoft = milliseconds (300);

// The kernel's end for a thread that cannot take SIGXCPU (its target blocked the signal): time
// enough for the handler, which puts the thread back to normal scheduling first thing.
constexpr microseconds preferredHard = milliseconds (400);

/** How long rtkit may take over all it is asked when a thread asks for real-time priority. */
constexpr milliseconds realtimeKitTimeout { 200 };

rlim_t toLimit (microseconds duration)
{
    return (rlim_t) duration.count();
}

std::uint64_t currentHardRunLimit()
{
    rlimit limit {};
    return ::getrlimit (RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY ? (std::uint64_t) limit.rlim_max
                                                                                         : UINT64_MAX;
}

void setRunLimit (const RunLimit& runLimit)
{
    const rlimit limit { toLimit (runLimit.soft), toLimit (runLimit.hard) };
    ::setrlimit (RLIMIT_RTTIME, &limit);
}
} // namespace

std::vector<int> fifoPrioritiesToAsk (int wanted, int systemMaximum, std::uint64_t rtprioLimit)
{
    const auto highest = std::min (wanted, systemMaximum);

    if (highest < 1)
        return {};

    std::vector<int> priorities { highest };

    if (rtprioLimit >= 1 && rtprioLimit < (std::uint64_t) highest)
        priorities.push_back ((int) rtprioLimit);

    return priorities;
}

RunLimit chooseRunLimit (std::uint64_t currentHard, std::optional<microseconds> rtkitMaximum)
{
    auto hard = preferredHard;

    if (currentHard < (std::uint64_t) hard.count())
        hard = microseconds ((std::int64_t) currentHard);

    if (rtkitMaximum && *rtkitMaximum < hard)
        hard = *rtkitMaximum;

    // Below the preferred limits, the soft limit keeps the same share of the hard one.
    const auto soft = hard == preferredHard ? preferredSoft : microseconds (hard.count() * 3 / 4);
    return { std::max (soft, microseconds (1)), std::max (hard, microseconds (2)) };
}

//==============================================================================
RealtimeScheduling::RealtimeScheduling() : threadId ((std::uint64_t) ::syscall (SYS_gettid))
{
    runLimit = chooseRunLimit (currentHardRunLimit(), std::nullopt);
    setRunLimit (runLimit);

    rlimit rtprio {};
    ::getrlimit (RLIMIT_RTPRIO, &rtprio);
    const auto rtprioLimit = rtprio.rlim_cur == RLIM_INFINITY ? UINT64_MAX : (std::uint64_t) rtprio.rlim_cur;

    for (const auto candidate : fifoPrioritiesToAsk (wantedPriority, ::sched_get_priority_max (SCHED_FIFO), rtprioLimit))
    {
        if (askDirectly (candidate))
        {
            granted = true;
            priority = candidate;
            description = "SCHED_FIFO " + std::to_string (candidate);
            return;
        }
    }

    const auto refused = "SCHED_FIFO refused (" + std::string (std::strerror (errno)) + ", rtprio limit "
                         + std::to_string (rtprio.rlim_cur == RLIM_INFINITY ? -1 : (long long) rtprio.rlim_cur) + ")";

    if (! askRealtimeKit())
        description = refused + "; rtkit: " + description;
}

bool RealtimeScheduling::askDirectly (int wanted) noexcept
{
    sched_param parameters {};
    parameters.sched_priority = wanted;
    return ::sched_setscheduler (0, SCHED_FIFO, &parameters) == 0;
}

bool RealtimeScheduling::askRealtimeKit()
{
    const auto limits = RealtimeKit::queryLimits (realtimeKitTimeout);

    if (! limits.error.empty() || limits.maxPriority < 1)
    {
        description = limits.error.empty() ? "grants no priority" : limits.error;
        return false;
    }

    // rtkit grants nothing to a process that may run longer without a pause than it allows.
    runLimit = chooseRunLimit (currentHardRunLimit(), limits.maxRunTime);
    setRunLimit (runLimit);

    const auto wanted = std::min (wantedPriority, limits.maxPriority);

    if (const auto refusal = RealtimeKit::makeThreadRealtime (threadId, wanted, realtimeKitTimeout); ! refusal.empty())
    {
        description = refusal;
        return false;
    }

    granted = fromRealtimeKit = true;
    priority = wanted;
    description = "SCHED_RR " + std::to_string (wanted) + " from rtkit";
    return true;
}

void RealtimeScheduling::pause() noexcept
{
    if (! granted || paused)
        return;

    const sched_param normal {};
    ::sched_setscheduler (0, SCHED_OTHER, &normal);
    paused = true;
}

void RealtimeScheduling::resume()
{
    if (! paused)
        return;

    paused = false;

    if (fromRealtimeKit)
        RealtimeKit::makeThreadRealtime (threadId, priority, realtimeKitTimeout);
    else
        askDirectly (priority);
}
} // namespace quarn::isolation
