/*
 * Checks when a BuildWatcher says to load a build, to announce it or to do nothing. The tests pass
 * in fingerprints and millisecond counter values by hand, so no file is read and no time passes. A
 * build reaches the watcher either through a look that carries its fingerprint or through a
 * separate report, after which looks carry only the time. What became of a build is reported back
 * the same way, and later verdicts depend on it.
 */
#include "watch/BuildWatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace
{
using quarn::hosting::BuildWatcher;
using Verdict = BuildWatcher::Verdict;

// Times below are written relative to this, and the checks at `settle - 1` and `settle` pin the
// boundary: a build counts as settled at exactly `settle` milliseconds.
constexpr auto settle = BuildWatcher::settleMillis;

/** Looks at build `fingerprint` until it has held still, from millisecond counter `start`. */
Verdict settled (BuildWatcher& watcher, const juce::String& fingerprint, bool targetRuns, juce::uint32 start = 5000)
{
    // The first look only starts the wait, so its verdict is dropped; the second comes at the
    // earliest moment the build can be taken.
    watcher.look (fingerprint, start, targetRuns);
    return watcher.look (fingerprint, start + settle, targetRuns);
}

TEST (BuildWatcher, ABuildIsTakenOnlyOnceItHasHeldStillForTheSettleTime)
{
    BuildWatcher watcher;
    EXPECT_EQ (watcher.look ("a", 1000, true), Verdict::nothing) << "first seen";
    EXPECT_EQ (watcher.look ("a", 1000 + settle - 1, true), Verdict::nothing);
    // This is the moment "a" would have been taken. Seeing "b" instead moves the start of the wait
    // to 1000 + settle, so it ends at 1000 + 2 * settle.
    EXPECT_EQ (watcher.look ("b", 1000 + settle, true), Verdict::nothing) << "changed again: the wait starts over";
    EXPECT_EQ (watcher.look ("b", 1000 + 2 * settle - 1, true), Verdict::nothing);
    EXPECT_EQ (watcher.look ("b", 1000 + 2 * settle, true), Verdict::load);

    BuildWatcher noBundle;
    EXPECT_EQ (settled (noBundle, "", false), Verdict::nothing);
}

TEST (BuildWatcher, TheSettleTimeIsCountedAcrossTheMillisecondCounterWrapping)
{
    BuildWatcher watcher;
    // The counter is 256 ms short of wrapping here. With a settle time of 1000 ms the second look
    // comes at 744, a smaller number than the start, so only the unsigned difference gives the
    // time that has passed.
    watcher.look ("a", 0xffffff00u, true);
    EXPECT_EQ (watcher.look ("a", 0xffffff00u + settle, true), Verdict::load);
}

TEST (BuildWatcher, WhatASettledBuildLeadsTo)
{
    struct Case
    {
        const char* name;
        bool autoReload;
        bool targetRuns;
        // What happened to builds before "b" is looked at; left empty where the watcher starts
        // with no history.
        std::function<void (BuildWatcher&)> before;
        Verdict expected;
    };

    // Only the combination of auto reload off and a running target leads to an announcement. A
    // failure holds back just the fingerprint it was reported for, until the builds are forgotten.
    const std::vector<Case> cases {
        { "a new build, auto reload on", true, true, {}, Verdict::load },
        { "a new build, auto reload off, nothing running", false, false, {}, Verdict::load },
        { "a new build, auto reload off, a target running", false, true, {}, Verdict::announce },
        { "the build that runs", true, true, [] (BuildWatcher& w) { w.loaded ("b"); }, Verdict::nothing },
        { "the build that failed", true, true, [] (BuildWatcher& w) { w.refused ("b"); }, Verdict::nothing },
        { "the build that ended the target", true, false, [] (BuildWatcher& w) { w.targetFailed ("b"); }, Verdict::nothing },
        { "another build failed", true, true, [] (BuildWatcher& w) { w.refused ("a"); }, Verdict::load },
        { "a failed build, the target forgotten", true, false,
          [] (BuildWatcher& w) { w.targetFailed ("b"); w.forgetBuilds(); }, Verdict::load },
    };

    for (const auto& c : cases)
    {
        BuildWatcher watcher;
        watcher.setAutoReload (c.autoReload);

        // Calling an empty std::function would throw.
        if (c.before)
            c.before (watcher);

        EXPECT_EQ (settled (watcher, "b", c.targetRuns), c.expected) << c.name;
    }
}

TEST (BuildWatcher, ANewBuildIsAnnouncedOnceAndForgottenWhenItLoadsOrTheTargetEnds)
{
    BuildWatcher watcher;
    watcher.setAutoReload (false);
    watcher.loaded ("a");

    ASSERT_EQ (settled (watcher, "b", true), Verdict::announce);
    EXPECT_TRUE (watcher.getBuilds().newBuildAvailable);
    EXPECT_EQ (watcher.look ("b", 9000, true), Verdict::nothing) << "announced once";

    watcher.loaded ("b");
    EXPECT_FALSE (watcher.getBuilds().newBuildAvailable);

    // Another fingerprint can be announced although "b" was before it. This time the flag is
    // cleared by the end of the target instead of by a load.
    ASSERT_EQ (settled (watcher, "c", true, 20000), Verdict::announce);
    watcher.targetEnded();
    EXPECT_FALSE (watcher.getBuilds().newBuildAvailable);
}

TEST (BuildWatcher, ARefusedBuildLeavesANewerOneSeenMeanwhileToBeTaken)
{
    // A layout refused while a newer build settles: only the build that ran is refused.
    BuildWatcher watcher;
    watcher.loaded ("a");
    // The wait for "b" starts at 1000, and the failure of "a" must neither restart it nor mark "b"
    // as refused, so "b" is due at 1000 + settle.
    watcher.look ("b", 1000, true);
    watcher.targetFailed ("a");

    EXPECT_EQ (watcher.getBuilds().refused, "a");
    EXPECT_EQ (watcher.getBuilds().loaded, "");
    EXPECT_EQ (watcher.look ("b", 1000 + settle, false), Verdict::load);
}

TEST (BuildWatcher, ABuildThatChangedWhileItWasCopiedIsTakenOnceItHoldsStill)
{
    BuildWatcher watcher;
    watcher.loaded ("a");
    // The report itself starts the wait at 4000; no look at "b" is needed before it.
    watcher.buildChangedAt ("b", 4000);
    EXPECT_EQ (watcher.look ("b", 4000 + settle - 1, true), Verdict::nothing);
    EXPECT_EQ (watcher.look ("b", 4000 + settle, true), Verdict::load);
}

TEST (BuildWatcher, TheWaitStartsAtTheChangeTheWatchSawNotWhenItIsLookedAt)
{
    BuildWatcher watcher;
    watcher.loaded ("a");
    watcher.saw ("b", 1000);
    EXPECT_EQ (watcher.look (1000 + settle - 1, true), Verdict::nothing);
    EXPECT_EQ (watcher.look (1000 + settle, true), Verdict::load) << "however late the first look came";

    watcher.saw ("b", 7000);
    // A load verdict is repeated until the watcher is told what came of it, unlike an
    // announcement, which is given once.
    EXPECT_EQ (watcher.look (1000 + settle, true), Verdict::load) << "the same build again: it held still all along";
}

TEST (BuildWatcher, NothingIsTakenWhileTheBundleChangesUntilTheWatchSaysWhatItBecame)
{
    BuildWatcher watcher;
    watcher.loaded ("a");
    watcher.saw ("b", 1000);
    watcher.changing();
    EXPECT_EQ (watcher.look (1500 + 10 * settle, true), Verdict::nothing) << "changing, however long";
    EXPECT_FALSE (watcher.settlesAt().has_value());

    // A different build after the change starts a new wait at 1600; the 1000 of "b" no longer
    // counts.
    watcher.saw ("c", 1600);
    EXPECT_EQ (watcher.look (1600 + settle - 1, true), Verdict::nothing);
    EXPECT_EQ (watcher.look (1600 + settle, true), Verdict::load);

    // A change that left the files as they were: the build held still since it came.
    BuildWatcher unchanged;
    unchanged.loaded ("a");
    unchanged.saw ("b", 1000);
    unchanged.changing();
    // The same fingerprint as before the change keeps its first time, so "b" is due at 1000 +
    // settle and not at 1800 + settle.
    unchanged.saw ("b", 1800);
    EXPECT_EQ (unchanged.look (1000 + settle, true), Verdict::load);
}

TEST (BuildWatcher, SaysWhenTheBuildSeenSettles)
{
    struct Case
    {
        const char* name;
        bool autoReload;
        std::function<void (BuildWatcher&)> arrange;
        // The counter value at which a look would first have something to act on, or nothing when
        // waiting would lead to no load or announcement.
        std::optional<juce::uint32> expected;
    };

    // A build reported as changed while copied counts from that report, 4000, unless the watch had
    // already seen the same fingerprint: then the earlier 3500 stands.
    const std::vector<Case> cases {
        { "a new build", true, [] (BuildWatcher& w) { w.saw ("b", 3000); }, 3000 + settle },
        { "across the counter's wrap", true, [] (BuildWatcher& w) { w.saw ("b", 0xffffff00u); }, 0xffffff00u + settle },
        { "a new build for RELOAD", false, [] (BuildWatcher& w) { w.saw ("b", 3000); }, 3000 + settle },
        { "one announced already", false, [] (BuildWatcher& w) { w.saw ("b", 3000); w.look (3000 + settle, true); }, std::nullopt },
        { "the build that runs", true, [] (BuildWatcher& w) { w.saw ("a", 3000); }, std::nullopt },
        { "the build that failed", true, [] (BuildWatcher& w) { w.saw ("b", 3000); w.refused ("b"); }, std::nullopt },
        { "no bundle", true, [] (BuildWatcher& w) { w.saw ("", 3000); }, std::nullopt },
        { "still changing", true, [] (BuildWatcher& w) { w.saw ("b", 3000); w.changing(); }, std::nullopt },
        { "changed while copied", true, [] (BuildWatcher& w) { w.buildChangedAt ("c", 4000); }, 4000 + settle },
        { "changed while copied, as the watch saw it", true,
          [] (BuildWatcher& w) { w.saw ("c", 3500); w.buildChangedAt ("c", 4000); }, 3500 + settle },
    };

    for (const auto& c : cases)
    {
        BuildWatcher watcher;
        watcher.setAutoReload (c.autoReload);
        // Each case starts with "a" as the running build, which is why seeing "a" again gives no
        // time to wait for while "b" and "c" do.
        watcher.loaded ("a");
        c.arrange (watcher);
        EXPECT_EQ (watcher.settlesAt(), c.expected) << c.name;
    }
}
} // namespace
