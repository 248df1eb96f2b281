/*
 * Each test builds a bundle in a folder of its own, starts a BundleWatch on it, waits until the
 * watch has seen the bundle as it stands, changes the files and then checks what the watch
 * reports. The latest observation tells whether a change was noticed, when, and whether polling
 * was needed, while the count of walks tells how much work it took. Two replaceable notification
 * sources, one silent and one that loses its batches, drive the fallback to polling. The first
 * wait comes before any change, since otherwise a change could pass for part of the starting
 * state.
 */
#include "watch/BundleWatch.h"
#include "bundles/Fingerprint.h"
#include "support/RunningTarget.h"
#include "support/WatchedBuilds.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

// The build watch on its own, against copies of the test plug-in's bundle and the system's real
// notifications, or stand-ins for a system that sends none.

namespace
{
using quarn::hosting::BundleWatch;
using quarn::hosting::FileSystemWatch;

// Tests the condition about once a millisecond and returns as soon as it holds, so the ten seconds
// are spent only when it stays false. The condition runs on the calling thread.
bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

void makeLink (const juce::File& link, const juce::File& target)
{
    // symlink takes what the link points to first and the link's own path second, and fails if
    // something already stands at the link's path.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

/** Moves `inBundle` out to `outside` and links it from where it was, as a build whose bundle
    links to its output does. */
void linkOut (const juce::File& inBundle, const juce::File& outside)
{
    // The move needs its destination folder to exist, and the link can be made only once the move
    // has freed the bundle's path.
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    ASSERT_TRUE (inBundle.moveFileTo (outside));
    makeLink (inBundle, outside);
}

/** Writes `file` anew the way a linker does: a new file, renamed over the old one. */
void replaceAsALinkerDoes (const juce::File& file, const juce::String& text)
{
    // A sibling keeps the rename inside one folder. The path ends up at a different file, not the
    // old one with new contents, so a watch tied to the old file would miss it.
    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    ASSERT_TRUE (temporary.replaceWithText (text));
    ASSERT_TRUE (temporary.moveFileTo (file));
}

//==============================================================================
/** A copy of the test plug-in's bundle in a folder of its own, and a folder for a build's
    output beside it. */
struct Scene
{
    // Members are initialised in this order, and both the bundle and the output path are derived
    // from the folder, so it has to come first.
    testkit::TemporaryFolder folder;
    std::unique_ptr<testkit::TestBundle> bundle = std::make_unique<testkit::TestBundle> (testkit::ownKindOfTarget(), folder.getFolder(), "<testtarget/>", "Watched");
    // Just a path: the folder comes into being when a case links something out to it.
    juce::File output = folder.getChildFile ("output");
};

TEST (BundleWatch, SeesEveryChangeOfTheBuildByEventsAlone)
{
    struct Case
    {
        const char* what;
        // Runs before the watch exists, so what it sets up belongs to the starting state. May be
        // empty.
        std::function<void (Scene&)> arrange;
        // Run in order, each one seen by the watch before the next begins.
        std::vector<std::function<void (Scene&)>> builds;
    };

    // These take the scene and ask for the path when called, because a case may have put another
    // bundle in its place by then.
    const auto resources = [] (Scene& t) { return t.bundle->getBundle().getChildFile ("Contents/Resources"); };
    const auto binary = [] (Scene& t) { return t.bundle->getBinary(); };

    const Case cases[] = {
        { "a file written again", {}, { [] (Scene& t) { t.bundle->rewriteConfig ("<testtarget text=\"2\"/>"); } } },
        { "a folder that appears, then a file in it", {},
          { [&] (Scene& t) { ASSERT_TRUE (resources (t).getChildFile ("New/Deeper/a.txt").create()); },
            [&] (Scene& t) { ASSERT_TRUE (resources (t).getChildFile ("New/Deeper/a.txt").replaceWithText ("longer now")); } } },
        { "a file in a folder the bundle links to",
          [&] (Scene& t) { linkOut (resources (t), t.output.getChildFile ("Resources")); },
          { [] (Scene& t) { ASSERT_TRUE (t.output.getChildFile ("Resources/testtarget.xml").replaceWithText ("<testtarget text=\"3\"/>")); } } },
        { "a binary the bundle links to, replaced as a linker does",
          [&] (Scene& t) { linkOut (binary (t), t.output.getChildFile ("Watched.so")); },
          { [] (Scene& t) { replaceAsALinkerDoes (t.output.getChildFile ("Watched.so"), "not a library"); } } },
        { "a linked folder deleted and made again",
          [&] (Scene& t) { linkOut (resources (t), t.output.getChildFile ("Resources")); },
          { [] (Scene& t) { ASSERT_TRUE (t.output.getChildFile ("Resources").deleteRecursively()); },
            [] (Scene& t)
            {
                // The bundle's link pointed at nothing after the previous step. The watch has to
                // notice its target coming back, though nothing in the bundle itself is touched.
                ASSERT_TRUE (t.output.getChildFile ("Resources").createDirectory());
                ASSERT_TRUE (t.output.getChildFile ("Resources/testtarget.xml").replaceWithText ("<testtarget/>"));
            } } },
        { "a linked folder inside a linked folder",
          [&] (Scene& t)
          {
              linkOut (resources (t), t.output.getChildFile ("Resources"));
              ASSERT_TRUE (t.folder.getChildFile ("presets").createDirectory());
              // The link is made inside the folder already moved out, so the preset is reached
              // through two links: the bundle's Resources, then Presets. Following just the first
              // would miss it.
              makeLink (t.output.getChildFile ("Resources/Presets"), t.folder.getChildFile ("presets"));
          },
          { [] (Scene& t) { ASSERT_TRUE (t.folder.getChildFile ("presets/Warm.xml").replaceWithText ("<preset/>")); } } },
        { "the whole bundle deleted and built again",
          {},
          { [] (Scene& t) { ASSERT_TRUE (t.bundle->getBundle().deleteRecursively()); },
            [] (Scene& t) { t.bundle = std::make_unique<testkit::TestBundle> (testkit::ownKindOfTarget(), t.folder.getFolder(), "<testtarget text=\"4\"/>", "Watched"); } } },
        { "the bundle's folder deleted and made again",
          [] (Scene& t)
          {
              // Two levels down, so that deleting "build" takes the bundle's parent and
              // grandparent with it. The rebuild can then be noticed only from a folder higher up.
              const auto deeper = t.folder.getChildFile ("build/Debug");
              ASSERT_TRUE (deeper.createDirectory());
              t.bundle = std::make_unique<testkit::TestBundle> (testkit::ownKindOfTarget(), deeper, "<testtarget/>", "Watched");
          },
          { [] (Scene& t) { ASSERT_TRUE (t.folder.getChildFile ("build").deleteRecursively()); },
            [] (Scene& t)
            {
                const auto deeper = t.folder.getChildFile ("build/Debug");
                ASSERT_TRUE (deeper.createDirectory());
                t.bundle = std::make_unique<testkit::TestBundle> (testkit::ownKindOfTarget(), deeper, "<testtarget text=\"5\"/>", "Watched");
            } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scene t;

        // An empty std::function throws when called, and several cases arrange nothing.
        if (c.arrange)
            c.arrange (t);

        BundleWatch watch (FileSystemWatch::create(), [] {});
        watch.follow (t.bundle->getBundle(), {});
        ASSERT_TRUE (testkit::watchHasSeen (watch, t.bundle->getBundle()));

        for (size_t step = 0; step < c.builds.size(); ++step)
        {
            SCOPED_TRACE ("step " + juce::String ((int) step + 1));
            // Taken from the watch, not the disk: it is the state the next step has to differ
            // from.
            const auto before = watch.latest().fingerprint;
            c.builds[step] (t);
            // If a step left the fingerprint as it was, the check below would pass at once without
            // the watch having noticed anything.
            ASSERT_NE (quarn::hosting::fingerprintOf (t.bundle->getBundle()), before) << "the build changed nothing";
            EXPECT_TRUE (testkit::watchHasSeen (watch, t.bundle->getBundle())) << "not seen";
            EXPECT_FALSE (watch.latest().polling) << "seen by walking every half second, not by events";
        }
    }
}

TEST (BundleWatch, WalksOnlyWhenSomethingChanged)
{
    Scene t;
    auto& bundle = t.bundle;
    BundleWatch watch (FileSystemWatch::create(), [] {});
    watch.follow (bundle->getBundle(), {});
    ASSERT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));
    const auto walks = watch.getWalks();

    // Reads of the bundle, as a copy makes them, are no change.
    juce::MemoryBlock read;
    // Reading can itself cause file system notifications, and these must not lead to a walk.
    ASSERT_TRUE (bundle->getBinary().loadFileAsData (read));
    // Long enough for a polling watch to have walked about three times, so an unchanged count
    // rules out a timer as well as the read.
    juce::Thread::sleep (3 * BundleWatch::pollMillis);
    EXPECT_EQ (watch.getWalks(), walks) << "nothing changed";
    EXPECT_FALSE (watch.latest().polling);

    bundle->rewriteConfig ("<testtarget text=\"2\"/>");
    ASSERT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));
    // Shows that the counter does move for a real change, without which the equality above would
    // prove little.
    EXPECT_GT (watch.getWalks(), walks);
}

TEST (BundleWatch, StampsAChangeWhenItHappensNotWhenItIsWalked)
{
    Scene t;
    auto& bundle = t.bundle;
    testkit::TestClock clock (100);
    // Guards the list, which the watch's callback may fill from another thread while the test
    // runs.
    std::mutex lock;
    std::vector<BundleWatch::Observation> seen;
    BundleWatch* watching = nullptr;

    BundleWatch watch (FileSystemWatch::create(), [&]
    {
        const std::lock_guard<std::mutex> scope (lock);
        seen.push_back (watching->latest());
    });

    // The callback goes through this pointer, so it is set before follow gives the watch anything
    // to report. The clock too goes in first, so that the first stamp reads 100.
    watching = &watch;
    watch.useClock (clock);
    watch.follow (bundle->getBundle(), {});
    ASSERT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));
    EXPECT_EQ (watch.latest().changedAt, 100u) << "when the watch began";

    // One call, one event: the binary touched.
    clock.advance (100);
    // Five seconds ahead makes the new time differ even from that of a binary written a moment
    // ago.
    ASSERT_TRUE (bundle->getBinary().setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    ASSERT_TRUE (waitUntil ([&] { return watch.latest().changing; })) << "said as it happens";
    EXPECT_EQ (watch.latest().changedAt, 200u);

    // The clock now reads 900. A stamp taken at the walk could show that, where the change itself
    // happened at 200.
    clock.advance (700); // the walk comes later
    ASSERT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));
    EXPECT_EQ (watch.latest().changedAt, 200u);

    // Declared after the watch, so the lock is released before the watch is destroyed and a
    // callback waiting for it can finish.
    const std::lock_guard<std::mutex> scope (lock);
    ASSERT_GE (seen.size(), 3u);
    // The entry before the last: with three observations, that is seen[1], between the starting
    // state and the final one.
    EXPECT_TRUE (seen[seen.size() - 2].changing) << "what it changed to comes after";
}

//==============================================================================
/** A system that never says anything changed: a network mount (its folders watched, but
    changes made elsewhere send nothing), one out of watches, or one that watches nothing. */
class SilentSystem final : public FileSystemWatch
{
public:
    enum class Kind
    {
        remote,
        limitReached,
        refusesAll
    };

    explicit SilentSystem (Kind kindToBe) : kind (kindToBe) {}

    Added watchFolder (const std::string& path) override
    {
        Added added;

        if (kind == Kind::remote)
        {
            // The watch is granted but marked as sending no events, so success alone must not be
            // taken to mean that changes will be reported.
            added.outcome = Added::Outcome::watched;
            added.sendsEvents = false;
            // Derived from the path, so the same folder gets the same id each time. The mask keeps
            // the low 31 bits and so the id is never negative: low bits of 0xffffffff give
            // 0x7fffffff, not -1.
            added.id = (int) (std::hash<std::string>() (path) & 0x7fffffff);
        }
        else
        {
            added.outcome = kind == Kind::limitReached ? Added::Outcome::limitReached : Added::Outcome::failed;
            added.failure = kind == Kind::limitReached ? "No space left on device" : "Function not implemented";
        }

        return added;
    }

    void unwatchFolder (FolderId) override {}

    // Comes back empty-handed after a wake or when the time is up. A negative timeout waits for a
    // wake without limit.
    Events wait (int timeoutMillis) override
    {
        std::unique_lock<std::mutex> scope (lock);
        // Checked before sleeping and after each wakeup, so a wake sent before the wait began is
        // not lost and a spurious wakeup does not end it.
        const auto woken = [this] { return wakeups > 0; };

        if (timeoutMillis < 0)
            condition.wait (scope, woken);
        else
            condition.wait_for (scope, std::chrono::milliseconds (timeoutMillis), woken);

        // Wakes that piled up count as one: after three calls to wake, a single wait returns and
        // the next one sleeps.
        wakeups = 0;
        return {};
    }

    void wake() override
    {
        {
            // Counting under the lock keeps a wake from slipping between the waiter's check and
            // its sleep. The lock is dropped before notifying, so the woken thread need not wait
            // for it.
            const std::lock_guard<std::mutex> scope (lock);
            ++wakeups;
        }

        condition.notify_all();
    }

private:
    const Kind kind;
    std::mutex lock;
    std::condition_variable condition;
    int wakeups = 0;
};

TEST (BundleWatch, WalksEveryHalfSecondWhereNoEventsCome)
{
    struct Case
    {
        const char* what;
        SilentSystem::Kind kind;
    };

    const Case cases[] = {
        { "a network mount", SilentSystem::Kind::remote },
        { "the system's watches used up", SilentSystem::Kind::limitReached },
        { "a system that watches nothing", SilentSystem::Kind::refusesAll },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scene t;
        BundleWatch watch (std::make_unique<SilentSystem> (c.kind), [] {});
        watch.follow (t.bundle->getBundle(), {});
        ASSERT_TRUE (testkit::watchHasSeen (watch, t.bundle->getBundle()));
        EXPECT_TRUE (watch.latest().polling);

        t.bundle->rewriteConfig ("<testtarget text=\"2\"/>");
        EXPECT_TRUE (testkit::watchHasSeen (watch, t.bundle->getBundle())) << "found by a poll";

        // Counted after the change was found, so the two further walks have no change behind them:
        // from 3 walks, say, it waits for 5.
        const auto walks = watch.getWalks();
        EXPECT_TRUE (waitUntil ([&] { return watch.getWalks() >= walks + 2; })) << "it keeps polling";
    }
}

/** The system's own notifications, except that while `dropping` each batch of them is lost,
    as when the system's queue overflows. */
class OverflowingSystem final : public FileSystemWatch
{
public:
    Added watchFolder (const std::string& path) override { return system->watchFolder (path); }
    void unwatchFolder (FolderId folder) override { system->unwatchFolder (folder); }
    void wake() override { system->wake(); }

    Events wait (int timeoutMillis) override
    {
        auto events = system->wait (timeoutMillis);

        // An empty batch, as after a wake or a timeout, passes through unaltered, so an overflow
        // is reported only when events were really thrown away.
        if (dropping && ! events.events.empty())
        {
            events.events.clear();
            events.overflowed = true;
        }

        return events;
    }

    // Atomic because the test sets it while the watch may be inside wait on another thread.
    std::atomic<bool> dropping { false };

private:
    std::unique_ptr<FileSystemWatch> system = FileSystemWatch::create();
};

TEST (BundleWatch, EventsLostToAnOverflowAreFoundByWalkingAndPollingUntilTheStormIsOver)
{
    Scene t;
    auto& bundle = t.bundle;
    auto system = std::make_unique<OverflowingSystem>();
    // Taken before the pointer is moved into the watch. Moving a unique_ptr leaves the object
    // where it is, so the reference still reaches it.
    auto& overflowing = *system;
    BundleWatch watch (std::move (system), [] {});
    watch.follow (bundle->getBundle(), {});
    ASSERT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));

    overflowing.dropping = true;
    bundle->rewriteConfig ("<testtarget text=\"2\"/>");
    EXPECT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));
    EXPECT_TRUE (watch.latest().polling) << "while events may be lost";

    overflowing.dropping = false;
    // Polling has to end before the next change, or the last check could not tell events from a
    // poll.
    EXPECT_TRUE (waitUntil ([&] { return ! watch.latest().polling; })) << "once a poll finds nothing new";

    bundle->rewriteConfig ("<testtarget text=\"3\"/>");
    EXPECT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));
    EXPECT_FALSE (watch.latest().polling);
}

TEST (BundleWatch, KeepsTheRunningCopyFreshWhenItsTimeChanges)
{
    Scene t;
    auto& bundle = t.bundle;
    const testkit::TemporaryFolder copies;
    const auto copy = copies.getChildFile ("Watched-1.vst3");
    ASSERT_TRUE (copy.createDirectory());
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (30);

    BundleWatch watch (FileSystemWatch::create(), [] {});
    watch.follow (bundle->getBundle(), copy);
    ASSERT_TRUE (testkit::watchHasSeen (watch, bundle->getBundle()));

    ASSERT_TRUE (copy.setLastModificationTime (longAgo));
    // The copy was set to 30 hours ago, and 29 hours after that is one hour before the test began.
    // The time passes only if something has moved it to within about an hour of now, and the
    // bundle itself did not change.
    EXPECT_TRUE (waitUntil ([&] { return copy.getLastModificationTime() > longAgo + juce::RelativeTime::hours (29); }));
}
} // namespace
