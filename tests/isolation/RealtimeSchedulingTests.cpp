// What the helper's block thread asks for, from the limits it has: the priorities to try, and
// the bound on how long it may run without a pause. The asking itself is tested by the crash
// reporter's real-time test and the host's; rtkit's side needs a system bus.

#include "isolation/RealtimeScheduling.h"

#include <gtest/gtest.h>

namespace
{
using namespace std::chrono_literals;
using namespace quarn::isolation;

TEST (RealtimeScheduling, AsksForTheWantedPriorityThenTheHighestItsRtprioLimitAllows)
{
    struct Case
    {
        int systemMaximum;
        std::uint64_t rtprioLimit;
        std::vector<int> expected;
    };

    const Case cases[] = {
        { 99, 0, { 70 } },              // none allowed: only a process with CAP_SYS_NICE gets one
        { 99, 95, { 70 } },             // allowed as it is
        { 99, UINT64_MAX, { 70 } },     // unlimited
        { 99, 50, { 70, 50 } },         // the most the limit allows, where 70 is refused
        { 99, 1, { 70, 1 } },
        { 40, 20, { 40, 20 } },         // a system whose priorities go up to 40 only
        { 0, 99, {} },                  // a system without SCHED_FIFO
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.systemMaximum) + " " + std::to_string (c.rtprioLimit));
        EXPECT_EQ (fifoPrioritiesToAsk (70, c.systemMaximum, c.rtprioLimit), c.expected);
    }
}

TEST (RealtimeScheduling, BoundsARunWithoutAPauseWithinTheHardLimitsItMayNotRaiseAndWhatRtkitAccepts)
{
    struct Case
    {
        std::uint64_t currentHard;
        std::optional<std::chrono::microseconds> rtkitMaximum;
        std::chrono::microseconds soft, hard;
    };

    const Case cases[] = {
        { UINT64_MAX, std::nullopt, 300ms, 400ms },  // a fraction of a second, and room for the report
        { 1000000, std::nullopt, 300ms, 400ms },     // a higher hard limit is lowered
        { 200000, std::nullopt, 150ms, 200ms },      // a lower one is kept, which only a privileged process may raise
        { UINT64_MAX, 200ms, 150ms, 200ms },         // rtkit's default: it refuses a higher hard limit
        { UINT64_MAX, 1s, 300ms, 400ms },
        { 100000, 200ms, 75ms, 100ms },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.currentHard));
        const auto limit = chooseRunLimit (c.currentHard, c.rtkitMaximum);
        EXPECT_EQ (limit.soft, c.soft);
        EXPECT_EQ (limit.hard, c.hard);
    }
}
} // namespace
