/*
 * Puts folders with chosen names and ages on disk, runs the clean-up of private copies over them
 * and checks what is left. Most tests call removeStaleCopies directly with the fixture's fixed
 * time, while the last one reaches the clean-up by constructing a processor. The fixture works in
 * the real data directory, so its folders are emptied before a test and deleted after it.
 */
#include "plugin/MarrowickProcessor.h"
#include "state/MarrowickSettings.h"
#include "bundles/StaleCopies.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
constexpr juce::int64 hour = 60 * 60 * 1000;

class StaleCopies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hotreload.deleteRecursively();
        ASSERT_TRUE (hotreload.createDirectory().wasOk());
        outside.deleteRecursively();
        ASSERT_TRUE (outside.createDirectory().wasOk());
    }

    void TearDown() override
    {
        quarn::hosting::MarrowickSettings::getDataDirectory().deleteRecursively();
        outside.deleteRecursively();
    }

    // A copy folder with a file inside, dated `ageMillis` before `now`.
    juce::File makeCopy (const juce::String& name, juce::int64 ageMillis) const
    {
        auto copy = hotreload.getChildFile (name);
        copy.getChildFile ("Contents/x86_64-linux").createDirectory();
        copy.getChildFile ("Contents/x86_64-linux/plugin.so").replaceWithText ("binary");
        // Dated last, since creating Contents inside the folder renews its modification time.
        copy.setLastModificationTime (now - juce::RelativeTime::milliseconds (ageMillis));
        return copy;
    }

    // Read once per test, as gtest builds a new fixture for each, so ages stay exact however long
    // the set-up takes.
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::File hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    // Lies beyond the data directory, to show whether a deletion follows a link out of it. The
    // process id keeps test processes running at once apart.
    const juce::File outside = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("marrowick-stale-outside-" + juce::String (getpid()));
};

TEST_F (StaleCopies, OnlyCopiesOlderThanADayGo)
{
    const auto old = makeCopy ("Synth 1700000000000.vst3", 25 * hour);
    const auto recent = makeCopy ("Synth 1700000001000.vst3", 1 * hour);
    // One minute short of the limit: 86,340,000 ms against 86,400,000.
    const auto almostADay = makeCopy ("Synth 1700000002000.vst3", 24 * hour - 60 * 1000);
    // Well past a day, so only its name, without the .vst3 ending, can keep it.
    const auto oldButNotACopy = makeCopy ("notes", 48 * hour);

    quarn::hosting::removeStaleCopies (hotreload, now);

    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (recent.exists());
    EXPECT_TRUE (almostADay.exists());
    EXPECT_TRUE (oldButNotACopy.exists());
}

TEST_F (StaleCopies, OnlyDirectSubfoldersAreConsidered)
{
    const auto holder = makeCopy ("holder", 1 * hour);
    auto nested = holder.getChildFile ("Nested.vst3");
    nested.createDirectory();
    nested.setLastModificationTime (now - juce::RelativeTime::hours (30));
    // Making Nested.vst3 renewed the holder's date, so its age is set back to one hour.
    holder.setLastModificationTime (now - juce::RelativeTime::hours (1));

    auto plainFile = hotreload.getChildFile ("Plain.vst3");
    plainFile.replaceWithText ("a file, not a copy");
    plainFile.setLastModificationTime (now - juce::RelativeTime::hours (30));

    quarn::hosting::removeStaleCopies (hotreload, now);

    EXPECT_TRUE (nested.exists());
    EXPECT_TRUE (plainFile.exists());
}

TEST_F (StaleCopies, LinksAreRemovedWithoutTouchingWhatTheyPointAt)
{
    auto precious = outside.getChildFile ("Precious.vst3");
    precious.getChildFile ("Contents").createDirectory();
    auto preciousFile = precious.getChildFile ("Contents/keep.txt");
    preciousFile.replaceWithText ("keep");
    // A date read through a link to this folder is thus 30 hours old, though the link itself is
    // new.
    precious.setLastModificationTime (now - juce::RelativeTime::hours (30));

    // A stale copy that contains a link out of the folder, and a copy that is itself a link.
    auto old = makeCopy ("Old 1.vst3", 0);
    ASSERT_TRUE (precious.createSymbolicLink (old.getChildFile ("Contents/escape"), true));
    old.setLastModificationTime (now - juce::RelativeTime::hours (30));
    const auto linkedCopy = hotreload.getChildFile ("Linked 2.vst3");
    ASSERT_TRUE (precious.createSymbolicLink (linkedCopy, true));

    quarn::hosting::removeStaleCopies (hotreload, now);

    EXPECT_FALSE (old.exists());
    // exists() follows links, so it would also be false for a link left dangling; this asks about
    // the link itself.
    EXPECT_FALSE (linkedCopy.isSymbolicLink());
    EXPECT_TRUE (preciousFile.existsAsFile());
}

TEST_F (StaleCopies, MissingFolderIsNotAnError)
{
    hotreload.deleteRecursively();
    quarn::hosting::removeStaleCopies (hotreload, now);
    EXPECT_FALSE (hotreload.exists());
}

TEST_F (StaleCopies, EveryNewInstanceCleansTheSharedFolder)
{
    const auto old = makeCopy ("Other Build 1.vst3", 25 * hour);
    const auto recent = makeCopy ("Other Build 2.vst3", 1 * hour);

    // Construction alone must do the cleaning, before any load. Ages an hour or more from the
    // limit leave room for the time passed since `now`.
    MarrowickProcessor processor;

    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (recent.exists());
}
} // namespace
