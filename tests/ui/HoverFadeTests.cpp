/*
 * Checks a hover animation that moves progress between 0 and 1 by a fixed step per timer tick. A
 * new hover state starts the timer, and the tick that reaches the goal stops it. Ticks are driven
 * by hand through timerCallback, which needs no message loop and makes them countable; the last
 * test instead pumps messages and lets the real timer run.
 */
#include "ui/HoverFade.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Ticks the fade by hand, as its timer would, until the timer stops; returns the tick count. */
int runToRest (quarn::HoverFade& fade, int limit = 1000)
{
    int ticks = 0;

    // The limit turns a fade that never settles into a wrong count instead of a hang.
    while (fade.isTimerRunning() && ticks < limit)
    {
        fade.timerCallback();
        ++ticks;
    }

    return ticks;
}

TEST (HoverFade, StartsAtRestWithItsTimerStopped)
{
    quarn::HoverFade fade (0.2);
    EXPECT_FALSE (fade.hovered);
    EXPECT_EQ (fade.progress, 0.0f);
    EXPECT_FALSE (fade.isTimerRunning());
}

TEST (HoverFade, SettingTheSameStateDoesNotStartTheTimer)
{
    quarn::HoverFade fade (0.2);
    fade.setHovered (false);
    EXPECT_FALSE (fade.isTimerRunning());

    fade.setHovered (true);
    EXPECT_TRUE (fade.isTimerRunning());
    // Integer division, so the interval is 16 ms.
    EXPECT_EQ (fade.getTimerInterval(), 1000 / 60);
}

TEST (HoverFade, AFullFadeTakesAboutItsDurationInTicks)
{
    struct Case { double seconds; int fewest, most; };
    // At 60 ticks a second, 0.2 s is 12 steps of 1/12 and 0.3 s is 18. Summing a rounded float
    // step can end just short of the goal, hence the allowed 13th tick.
    const Case cases[] = { { 0.2, 12, 13 }, { 0.3, 18, 18 } };

    for (const auto& c : cases)
    {
        quarn::HoverFade fade (c.seconds);
        int changes = 0;
        fade.onChange = [&] { ++changes; };

        fade.setHovered (true);
        const auto up = runToRest (fade);
        EXPECT_GE (up, c.fewest) << c.seconds;
        EXPECT_LE (up, c.most) << c.seconds;
        EXPECT_EQ (fade.progress, 1.0f);
        EXPECT_EQ (changes, up);

        fade.setHovered (false);
        const auto down = runToRest (fade);
        EXPECT_GE (down, c.fewest) << c.seconds;
        EXPECT_LE (down, c.most) << c.seconds;
        EXPECT_EQ (fade.progress, 0.0f);
    }
}

TEST (HoverFade, StopsOnTheTickThatReachesTheGoalAndNotBefore)
{
    quarn::HoverFade fade (0.2);
    fade.setHovered (true);
    const auto step = (float) (1.0 / (0.2 * 60.0));

    while (fade.isTimerRunning())
    {
        const auto before = fade.progress;
        fade.timerCallback();
        // The last step is clamped to exactly 1, which the exact comparison below relies on.
        EXPECT_NEAR (fade.progress, std::min (before + step, 1.0f), 1.0e-6f);
        EXPECT_EQ (fade.isTimerRunning(), fade.progress != 1.0f);
    }
}

TEST (HoverFade, EnteringAndLeavingWithinOneTickReturnsToRest)
{
    quarn::HoverFade fade (0.2);
    fade.setHovered (true);
    fade.timerCallback();
    fade.setHovered (false);

    EXPECT_LE (fade.progress, (float) (1.0 / 12.0) + 1.0e-6f);
    // One tick up left at most 1/12, which one step down covers.
    EXPECT_EQ (runToRest (fade), 1);
    EXPECT_EQ (fade.progress, 0.0f);
}

TEST (HoverFade, AReversalCarriesOnFromTheCurrentProgress)
{
    quarn::HoverFade fade (0.2);
    fade.setHovered (true);

    for (int i = 0; i < 6; ++i)
        fade.timerCallback();

    const auto halfway = fade.progress;
    fade.setHovered (false);
    fade.timerCallback();
    EXPECT_NEAR (fade.progress, halfway - 1.0f / 12.0f, 1.0e-6f);
    // Six ticks up give 6/12 and the first one down leaves 5/12, so five remain.
    EXPECT_EQ (runToRest (fade), 5);
}
} // namespace

#include "support/MessagePump.h"

namespace
{
TEST (HoverFade, ItsTimerRunsTheFadeToTheGoalAndStops)
{
    quarn::HoverFade fade (0.05);
    int changes = 0;
    fade.onChange = [&] { ++changes; };

    fade.setHovered (true);
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! fade.isTimerRunning(); }));
    EXPECT_EQ (fade.progress, 1.0f);
    // 0.05 s at 60 ticks a second is three steps, with one change reported per step.
    EXPECT_EQ (changes, 3);
}
} // namespace
