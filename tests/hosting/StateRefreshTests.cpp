/*
 * Checks how StateRefresh spaces out reads of a state by what the last reads cost. Each test
 * reports reads as a start time and a duration in milliseconds, reports changes, and asks whether
 * another read is due. Times are plain numbers passed in, so nothing sleeps.
 */
#include "hosting/StateRefresh.h"

#include <gtest/gtest.h>

namespace
{
using quarn::hosting::StateRefresh;

TEST (StateRefresh, ACheapStateIsReadOnEveryChangeAndEveryTick)
{
    StateRefresh refresh;
    EXPECT_TRUE (refresh.isDueAt (0)) << "never read";

    refresh.read (1000, 0.4);
    EXPECT_TRUE (refresh.changed());
    EXPECT_TRUE (refresh.isDueAt (1001));
}

TEST (StateRefresh, ALargeStateIsReadLessOftenTheLongerItTakes)
{
    struct Case
    {
        const char* what;
        bool changed;
        juce::uint32 sinceRead;
        bool due;
    };

    // A read of 100 ms: every 5 s unchanged, every second after a change.
    const Case cases[] = {
        { "unchanged, a tick later", false, 500, false },
        { "unchanged, just before fifty reads' time", false, 4999, false },
        { "unchanged, at fifty reads' time", false, 5000, true },
        { "changed, a tick later", true, 500, false },
        { "changed, at ten reads' time", true, 1000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StateRefresh refresh;
        // The counter reaches 0 after 256 ms, so for a sinceRead of 500 the time asked about is
        // 244, which is less than readAt. An unsigned difference still gives 500.
        const juce::uint32 readAt = 0xffffff00; // the counter wraps meanwhile, which must not matter
        refresh.read (readAt, 100.0);

        if (c.changed)
        {
            EXPECT_FALSE (refresh.changed()) << "too costly to read on the change itself";
        }

        EXPECT_EQ (refresh.isDueAt (readAt + c.sinceRead), c.due);
    }
}

TEST (StateRefresh, OneSlowReadOfASmallStateKeepsItCheapAndTwoMakeItLarge)
{
    StateRefresh refresh;
    refresh.read (0, 0.4);
    refresh.read (500, 40.0); // the message thread was held up during this one
    EXPECT_TRUE (refresh.changed()) << "still read on the change itself";

    refresh.read (1000, 40.0);
    EXPECT_FALSE (refresh.changed()) << "two slow reads in a row: a large state";
    // The change just reported selects the shorter wait: ten times 40 ms, counted from the read at
    // 1000.
    EXPECT_FALSE (refresh.isDueAt (1000 + 399));
    EXPECT_TRUE (refresh.isDueAt (1000 + 400));
}

TEST (StateRefresh, AReadForgetsTheChangesBeforeIt)
{
    StateRefresh refresh;
    refresh.read (0, 100.0);
    refresh.changed();
    refresh.read (1000, 100.0);
    // Had the change survived the second read, ten reads' time would end at exactly 2000 and a
    // read would be due. Unchanged, the wait lasts until 6000.
    EXPECT_FALSE (refresh.isDueAt (2000)) << "unchanged since the read: fifty reads' time";
}
} // namespace
