#include "support/FileSystemCalls.h"
#include "support/LifecycleFixture.h"
#include "support/WatchedBuilds.h"
#include "bundles/Fingerprint.h"

#include "hosting/TargetHost.h"
#include "support/TargetState.h"

#include <unistd.h>

namespace
{
using quarn::isInstrumentBuild;
using testkit::Lifecycle;

//==============================================================================
TEST (Fingerprint, FollowsEveryChangeToTheFilesBelowContents)
{
    testkit::TemporaryFolder folder;
    const auto bundle = folder.getChildFile ("Synth.vst3");
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux/Synth.so");
    ASSERT_TRUE (binary.create().wasOk());
    ASSERT_TRUE (binary.replaceWithText ("build one"));
    const auto resource = bundle.getChildFile ("Contents/Resources/Preset.xml");
    ASSERT_TRUE (resource.create().wasOk());

    const auto original = quarn::hosting::fingerprintOf (bundle);
    ASSERT_FALSE (original.isEmpty());
    EXPECT_TRUE (original.containsOnly ("0123456789abcdef"));
    EXPECT_FALSE (original.startsWith ("0"));
    EXPECT_EQ (quarn::hosting::fingerprintOf (bundle), original) << "an unchanged bundle";

    const auto changesIt = [&] (const char* what, const std::function<void()>& change)
    {
        SCOPED_TRACE (what);
        const auto before = quarn::hosting::fingerprintOf (bundle);
        change();
        EXPECT_NE (quarn::hosting::fingerprintOf (bundle), before);
    };

    changesIt ("new content of another size", [&] { binary.replaceWithText ("build number two"); });
    changesIt ("only a touched time", [&] { binary.setLastModificationTime (binary.getLastModificationTime() + juce::RelativeTime::seconds (2)); });
    changesIt ("a renamed file", [&] { resource.moveFileTo (resource.getSiblingFile ("Other.xml")); });
    changesIt ("only the letter case of a name", [&] { resource.getSiblingFile ("Other.xml").moveFileTo (resource.getSiblingFile ("OTHER.xml")); });
    changesIt ("a new empty file", [&] { bundle.getChildFile ("Contents/Resources/empty").create(); });

    const auto before = quarn::hosting::fingerprintOf (bundle);
    bundle.getChildFile ("Info.txt").replaceWithText ("outside Contents");
    bundle.getChildFile ("Contents/Resources/Folder").createDirectory();
    EXPECT_EQ (quarn::hosting::fingerprintOf (bundle), before) << "only files below Contents count";
}

TEST (Fingerprint, IsEmptyForWhatIsNoBundle)
{
    testkit::TemporaryFolder folder;
    folder.getChildFile ("File.vst3").replaceWithText ("not a folder");
    folder.getChildFile ("Hollow.vst3/Contents/Resources").createDirectory();

    EXPECT_TRUE (quarn::hosting::fingerprintOf ({}).isEmpty());
    EXPECT_TRUE (quarn::hosting::fingerprintOf (folder.getChildFile ("Missing.vst3")).isEmpty());
    EXPECT_TRUE (quarn::hosting::fingerprintOf (folder.getChildFile ("File.vst3")).isEmpty());
    EXPECT_TRUE (quarn::hosting::fingerprintOf (folder.getChildFile ("Hollow.vst3")).isEmpty());
}

/** The fingerprint's definition, spelt out: the hash of the text listing each file's path,
    size and modification time, in the order given. */
juce::String hashOfFileList (std::initializer_list<juce::File> files)
{
    juce::String text;

    for (const auto& file : files)
        text << file.getFullPathName() << "|" << file.getSize() << "|"
             << file.getLastModificationTime().toMilliseconds() << ";";

    juce::uint64 hash = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101 + (juce::uint64) p.getAndAdvance();

    return juce::String::toHexString (hash);
}

TEST (Fingerprint, IsTheHashOfTheSortedFileListText)
{
    testkit::TemporaryFolder folder;
    const auto bundle = folder.getChildFile ("B.vst3");
    const auto upper = bundle.getChildFile ("Contents/B.txt");
    const auto lower = bundle.getChildFile ("Contents/a.txt");
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory().wasOk());
    upper.replaceWithText ("12");
    lower.replaceWithText ("1");

    // Whole seconds, which is what the framework reads and writes here.
    lower.setLastModificationTime (juce::Time (1700000000000));
    upper.setLastModificationTime (juce::Time (1700000005000));

    // Sorted ignoring case, a.txt comes before B.txt.
    EXPECT_EQ (quarn::hosting::fingerprintOf (bundle), hashOfFileList ({ lower, upper }));
}

TEST (Fingerprint, ListsTheFilesTheCopyTakesThroughLinks)
{
    // A bundle whose folders link to a build's output: what the copy follows is what a build
    // changes, and what a torn copy would show.
    testkit::TemporaryFolder folder;
    const auto contents = folder.getChildFile ("L.vst3/Contents");
    const auto output = folder.getChildFile ("output");
    ASSERT_TRUE (contents.getChildFile ("sub").createDirectory().wasOk());
    ASSERT_TRUE (output.createDirectory().wasOk());
    contents.getChildFile ("a.txt").replaceWithText ("1");
    contents.getChildFile ("sub/b.txt").replaceWithText ("22");
    output.getChildFile ("c.txt").replaceWithText ("333");
    ASSERT_EQ (::symlink ("sub", contents.getChildFile ("inner").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (output.getFullPathName().toRawUTF8(), contents.getChildFile ("out").getFullPathName().toRawUTF8()), 0);

    // A bundle whose Contents holds nothing but such a link.
    const auto only = folder.getChildFile ("Only.vst3/Contents");
    ASSERT_TRUE (only.createDirectory().wasOk());
    ASSERT_EQ (::symlink (output.getFullPathName().toRawUTF8(), only.getChildFile ("x86_64-linux").getFullPathName().toRawUTF8()), 0);

    for (const auto& file : { contents.getChildFile ("a.txt"), contents.getChildFile ("sub/b.txt"), output.getChildFile ("c.txt") })
        file.setLastModificationTime (juce::Time (1700000000000));

    // "inner" stays inside the bundle: the copy keeps it as a link, and its files are listed
    // once, where they are. "out" leads out: its files are listed through it.
    EXPECT_EQ (quarn::hosting::fingerprintOf (contents.getParentDirectory()),
               hashOfFileList ({ contents.getChildFile ("a.txt"), contents.getChildFile ("out/c.txt"), contents.getChildFile ("sub/b.txt") }));
    EXPECT_EQ (quarn::hosting::fingerprintOf (only.getParentDirectory()),
               hashOfFileList ({ only.getChildFile ("x86_64-linux/c.txt") }));
}

//==============================================================================
// The watcher driven tick by tick with a controlled clock.
class BuildWatching : public Lifecycle
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->prepareToPlay (48000.0, 64);
    }

    testkit::TestBundle& loadTarget (const juce::String& config)
    {
        auto& bundle = makeBundle (config);
        EXPECT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
        return bundle;
    }

    /** A target the host's mono layout makes us leave out. The effect build runs the target on
        the host's own channels, and the test target takes only the stereo it offers; the
        instrument build adapts to any shape of target, so only one that takes no layout at
        all, not even its own, is left out once prepared again. */
    static constexpr auto refusesMono = isInstrumentBuild ? "<testtarget acceptNothing=\"true\"/>" : "";

    /** The host changes our main buses to `channels` and prepares us again, as hosts do. */
    void hostChangesLayoutTo (const juce::AudioChannelSet& channels)
    {
        auto layout = processor->getBusesLayout();
        layout.getChannelSet (false, 0) = channels;

        if constexpr (! isInstrumentBuild)
            layout.getChannelSet (true, 0) = channels;

        processor->releaseResources();
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (48000.0, 64);
    }

    /** Ticks every 500 ms on the test's clock, `ticks` times, each once the build watch has
        seen what was written before it; a reload a tick starts has its copy opened before the
        next tick. The build watch stamps what it sees with the same clock. */
    void tick (int ticks = 1)
    {
        processor->getTargetHost().getBundleWatch().useClock (clock);

        for (int i = 0; i < ticks; ++i)
        {
            EXPECT_TRUE (testkit::watchHasCaughtUp (*processor)) << "the build watch never saw the bundle as it is";
            processor->watchBuild (clock.now());
            EXPECT_TRUE (finishBackgroundLoad()) << "the copy of a build never finished";
            clock.advance (500);
        }
    }

    /** Waits, dispatching nothing, for the copy of the load under way to be made. */
    bool copyIsMade() const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        // The copier says it is done just before it posts the step that opens the copy.
        const auto& host = processor->getTargetHost();

        while (host.isCopying() || (host.isLoadUnderWay() && ! host.getDispatch().hasPostedJobs()))
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::Thread::sleep (1);
        }

        return processor->isLoadUnderWay();
    }

    juce::String targetText() const
    {
        juce::MemoryBlock state;
        processor->hostedInstance()->getStateInformation (state);
        const auto xml = testkit::targetStateInHostState (state);
        return xml != nullptr ? xml->getStringAttribute ("text") : juce::String ("(none)");
    }

    testkit::TestClock clock { 0xfffff000 }; // close to the counter's wrap, which must not matter
};

TEST_F (BuildWatching, ABuildIsLoadedOnceItHasHeldStillForASecondWithItsStateKept)
{
    auto& bundle = loadTarget (testkit::configWithParameters ({ "a" }, "text=\"one\""));
    processor->hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.8f);
    auto* first = processor->hostedInstance();
    tick();

    bundle.rewriteConfig (testkit::configWithParameters ({ "a" }, "text=\"two\""));
    tick (2); // sees the new fingerprint, then 500 ms of stillness
    EXPECT_EQ (processor->hostedInstance(), first) << "not settled yet";

    tick(); // 1000 ms after the change was seen
    EXPECT_NE (processor->hostedInstance(), first);
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
    EXPECT_NEAR (processor->hostedInstance()->getParameters()[0]->getValue(), 0.8f, 1.0e-6f);
    EXPECT_EQ (targetText(), "one") << "the running state, not the new build's default";
}

TEST_F (BuildWatching, ABuildThatKeepsWritingIsNotLoadedUntilItStops)
{
    auto& bundle = loadTarget ({});
    auto* first = processor->hostedInstance();

    for (int write = 0; write < 8; ++write)
    {
        bundle.rewriteConfig ("<testtarget text=\"" + juce::String (write) + "\"/>");
        tick();
        EXPECT_EQ (processor->hostedInstance(), first) << "write " << write;
    }

    tick (3);
    EXPECT_NE (processor->hostedInstance(), first);
}

TEST_F (BuildWatching, ABuildThatKeepsChangingLoadsOneSecondAfterItsLastChangeNotAfterItWasLookedAt)
{
    auto& bundle = loadTarget ({});
    auto* first = processor->hostedInstance();
    tick();

    // Three writes 300 ms apart, none on a tick: the build watch stamps each as it happens.
    for (int write = 1; write <= 3; ++write)
    {
        clock.advance (300);
        bundle.rewriteConfig ("<testtarget text=\"" + juce::String (write) + "\"/>");
        ASSERT_TRUE (testkit::watchHasCaughtUp (*processor));
    }

    const auto lastChange = clock.now();

    for (const auto later : { 400u, 999u })
    {
        processor->watchBuild (lastChange + later);
        EXPECT_EQ (processor->hostedInstance(), first) << later << " ms after the last change";
    }

    processor->watchBuild (lastChange + quarn::hosting::BuildWatcher::settleMillis);
    ASSERT_TRUE (finishBackgroundLoad());
    EXPECT_NE (processor->hostedInstance(), first) << "a second after the last change, however late it was first looked at";
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle())) << "the last build";
}

TEST_F (BuildWatching, WithoutAutoReloadANewBuildIsAnnouncedOnceAndLoadedByReload)
{
    auto& bundle = loadTarget ({});
    auto* first = processor->hostedInstance();
    processor->setAutoReload (false);
    observer.calls.clear();

    bundle.rewriteConfig ("<testtarget text=\"a\"/>");
    tick (3);
    EXPECT_TRUE (processor->getWindowState().newBuildAvailable);
    EXPECT_EQ (observer.calls, juce::StringArray ({ "status" }));

    bundle.rewriteConfig ("<testtarget text=\"b\"/>");
    tick (3);
    EXPECT_EQ (observer.calls.size(), 1) << "announced once until RELOAD";
    EXPECT_EQ (processor->hostedInstance(), first);

    processor->reload();
    EXPECT_NE (processor->hostedInstance(), first);
    EXPECT_FALSE (processor->getWindowState().newBuildAvailable);
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle())) << "the newest build";
}

TEST_F (BuildWatching, AFailedBuildIsNotRetriedButTheNextIsLoadedEvenWithoutAutoReload)
{
    auto& bundle = loadTarget ({});
    processor->setAutoReload (false);
    bundle.rewriteConfig (isInstrumentBuild ? "<testtarget mainOutput=\"0\" mainInput=\"2\"/>"
                                            : "<testtarget mainInput=\"1\" mainOutput=\"1\"/>");
    processor->reload();
    ASSERT_EQ (processor->hostedInstance(), nullptr);
    const auto refused = processor->getWatchedBuilds().refused;

    tick (6);
    EXPECT_EQ (processor->hostedInstance(), nullptr) << "the same build again";
    EXPECT_EQ (processor->getWatchedBuilds().refused, refused);

    // The identical files written again by the next build, with new times.
    bundle.rewriteConfig ({});
    tick (3);
    EXPECT_NE (processor->hostedInstance(), nullptr) << "nothing runs, so it loads whatever AUTO RELOAD says";
    EXPECT_FALSE (processor->getWindowState().statusIsError);
}

TEST_F (BuildWatching, ARebuildThatCannotBeCopiedKeepsTheTargetRunningAndIsNotTriedAgain)
{
    auto& bundle = loadTarget ("<testtarget audio=\"dc\"/>");
    auto* running = processor->hostedInstance();
    const auto runningCopy = processor->getLoadedCopy();

    // The build left a link to a file it then deleted.
    const auto gone = folder.getChildFile ("gone.so");
    const auto link = bundle.getBundle().getChildFile ("Contents/Resources/gone");
    ASSERT_EQ (::symlink (gone.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto refusedBuild = quarn::hosting::fingerprintOf (bundle.getBundle());

    tick (3);
    EXPECT_EQ (processor->hostedInstance(), running);
    EXPECT_EQ (processor->getWindowState().statusText, "Copy failed: " + bundle.getBundle().getFileName());
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().failureReason, "Contents/Resources/gone links to " + gone.getFullPathName() + ", which does not exist");
    EXPECT_EQ (processor->getWatchedBuilds().refused, refusedBuild);
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (runningCopy.getFileName()));
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 5), 0.5f) << "it runs on";

    observer.calls.clear();
    tick (6);
    EXPECT_TRUE (observer.calls.isEmpty()) << "the same build is not tried again: " << observer.calls.joinIntoString (", ");

    processor->reload();
    EXPECT_EQ (processor->hostedInstance(), running) << "RELOAD tries again, and fails the same way";
    EXPECT_EQ (processor->getWindowState().statusText, "Copy failed: " + bundle.getBundle().getFileName());

    ASSERT_TRUE (link.deleteFile());
    bundle.rewriteConfig ("<testtarget audio=\"dc\" dcLevel=\"0.25\"/>");
    tick (3);
    EXPECT_NE (processor->hostedInstance(), running) << "the next build loads";
    EXPECT_FALSE (processor->getWindowState().statusIsError);
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 5), 0.25f);
}

TEST_F (BuildWatching, ABuildWrittenIntoALinkedFolderIsLoaded)
{
    // The bundle's resources are a link to where the build writes them.
    auto& bundle = makeBundle ("<testtarget audio=\"dc\"/>");
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
    const auto output = folder.getChildFile ("output");
    ASSERT_TRUE (resources.moveFileTo (output));
    ASSERT_EQ (::symlink (output.getFullPathName().toRawUTF8(), resources.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    auto* running = processor->hostedInstance();

    output.getChildFile ("testtarget.xml").replaceWithText ("<testtarget audio=\"dc\" dcLevel=\"0.25\"/>");
    tick (3);

    EXPECT_NE (processor->hostedInstance(), running);
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 5), 0.25f) << "the new build runs";
}

TEST_F (BuildWatching, ADeletedBundleKeepsTheTargetRunningAndItsReturnTriggersNothing)
{
    auto& bundle = loadTarget ("<testtarget audio=\"dc\"/>");
    auto* running = processor->hostedInstance();
    const auto aside = folder.getChildFile ("aside");

    ASSERT_TRUE (bundle.getBundle().moveFileTo (aside));
    tick (4);
    EXPECT_EQ (processor->hostedInstance(), running);
    EXPECT_FALSE (processor->getWindowState().statusIsError);
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 5), 0.5f) << "it runs from its private copy";

    ASSERT_TRUE (aside.moveFileTo (bundle.getBundle()));
    tick (4);
    EXPECT_EQ (processor->hostedInstance(), running) << "the same files and times are the loaded build";
}

TEST_F (BuildWatching, ALayoutTheTargetRefusesUnloadsItOnTheNextTickUntilANewBuild)
{
    auto& bundle = loadTarget (refusesMono);
    const auto ids = processor->getSlotTargetIds();
    hostChangesLayoutTo (juce::AudioChannelSet::mono());
    ASSERT_FALSE (processor->getAudioPath().isLayoutAccepted());

    tick();

    EXPECT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_EQ (processor->getWindowState().statusText, "Bus layout refused by " + bundle.getBundle().getFileNameWithoutExtension() + " (Mono)");
    EXPECT_EQ (processor->getWindowState().targetBundle, bundle.getBundle());
    EXPECT_FALSE (processor->getTargetHost().getWaitingState().isEmpty()) << "its state waits for the next build";
    EXPECT_EQ (processor->getSlotTargetIds(), ids);

    tick (4);
    EXPECT_EQ (processor->hostedInstance(), nullptr) << "not reloaded until the build changes";

    hostChangesLayoutTo (juce::AudioChannelSet::stereo());
    bundle.rewriteConfig ({});
    tick (3);
    EXPECT_NE (processor->hostedInstance(), nullptr);
}

TEST_F (BuildWatching, ALayoutRefusedWhileANewerBuildSettlesRefusesOnlyTheBuildThatRan)
{
    auto& bundle = loadTarget (refusesMono);
    bundle.rewriteConfig ("<testtarget text=\"newer\"/>");
    tick(); // the watcher has seen the newer build, which has not held still for a second yet

    hostChangesLayoutTo (juce::AudioChannelSet::mono());
    tick();
    ASSERT_EQ (processor->hostedInstance(), nullptr) << "the running build refused the host's layout";
    hostChangesLayoutTo (juce::AudioChannelSet::stereo());

    tick (3);
    EXPECT_NE (processor->hostedInstance(), nullptr) << "the newer build was refused without ever being tried";
}

TEST_F (BuildWatching, UnloadStopsTheWatcher)
{
    auto& bundle = loadTarget ({});
    processor->unload();

    bundle.rewriteConfig ("<testtarget text=\"after\"/>");
    tick (4);

    EXPECT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
}

//==============================================================================
// A rebuild is copied on another thread: the tick that starts it returns at once, the old
// target runs on, and the copy is opened on a later turn of the message loop with the target's
// state as it is then. Nothing in between pumps messages, so "meanwhile" is exact.
TEST_F (BuildWatching, ARebuildIsCopiedAsideAndOpenedWithTheStateOfThatMoment)
{
    auto& bundle = loadTarget (testkit::configWithParameters ({ "a" }));
    const auto ids = processor->getSlotTargetIds();
    auto* running = processor->hostedInstance();
    bundle.rewriteConfig (testkit::configWithParameters ({ "a" }, "text=\"two\""));

    processor->reloadInBackground();
    ASSERT_TRUE (processor->isLoadUnderWay());
    EXPECT_EQ (processor->hostedInstance(), running);
    running->getParameters()[0]->setValueNotifyingHost (0.7f); // the user turns a knob meanwhile

    ASSERT_TRUE (finishBackgroundLoad());
    ASSERT_NE (processor->hostedInstance(), running) << processor->getWindowState().statusText;
    EXPECT_FLOAT_EQ (processor->hostedInstance()->getParameters()[0]->getValue(), 0.7f);
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
    EXPECT_EQ (processor->getSlotTargetIds(), ids);
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (processor->getLoadedCopy().getFileName()));
}

TEST_F (BuildWatching, WhatComesWhileARebuildIsCopiedWinsAndTheCopyIsDeleted)
{
    struct Case
    {
        const char* what;
        std::function<void (BuildWatching&)> meanwhile;
        bool runsTheOtherTarget;
    };

    const Case cases[] = {
        { "a load of another bundle", [] (BuildWatching& t) { t.processor->load (t.makeBundle ({}, "Other").getBundle(), nullptr, false); }, true },
        { "an unload", [] (BuildWatching& t) { t.processor->unload(); }, false },
        { "a restore of a project without a target", [] (BuildWatching& t)
          {
              juce::MemoryBlock chunk;
              juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Marrowick"), chunk);
              t.processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
              t.processor->getTargetHost().getDispatch().runPostedJobsNow();
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& bundle = loadTarget ({});
        bundle.rewriteConfig ("<testtarget text=\"next\"/>");
        processor->reloadInBackground();
        ASSERT_TRUE (processor->isLoadUnderWay());

        c.meanwhile (*this);
        EXPECT_FALSE (processor->isLoadUnderWay());
        testkit::pumpFor (50); // a finished copy's message comes to nothing

        if (c.runsTheOtherTarget)
        {
            ASSERT_NE (processor->hostedInstance(), nullptr);
            EXPECT_EQ (processor->hostedInstance()->getName(), "Test " + juce::String (isInstrumentBuild ? "Instrument" : "Effect"));
            EXPECT_TRUE (processor->getWindowState().targetBundle.getFileName().startsWith ("Other"));
            EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (processor->getLoadedCopy().getFileName()));
        }
        else
        {
            EXPECT_EQ (processor->hostedInstance(), nullptr);
            ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getTargetHost().getRetiringCount() == 0; }));
            EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
        }

        processor->unload();
    }
}

TEST_F (BuildWatching, ACopiedRebuildOpensOneStepPerTurnAndWhatComesBetweenTheStepsWins)
{
    // The check of the copy, the scan, the creation, the prepare and the state each take a turn
    // of the message loop, which is the host's UI thread once our window is open; the swap
    // takes the sixth. An unload coming between any two of them wins.
    constexpr int turnsToOpen = 6;

    for (int turnsTaken = 0; turnsTaken <= turnsToOpen; ++turnsTaken)
    {
        SCOPED_TRACE ("unloaded after " + juce::String (turnsTaken) + " turns");
        auto& bundle = loadTarget ({});
        auto* running = processor->hostedInstance();
        bundle.rewriteConfig ("<testtarget text=\"next\"/>");
        processor->reloadInBackground();
        ASSERT_TRUE (copyIsMade());

        for (int turn = 1; turn <= turnsTaken; ++turn)
        {
            EXPECT_EQ (processor->hostedInstance(), running) << "swapped in before its last step";
            processor->getTargetHost().getDispatch().runPostedJobsNow();
        }

        EXPECT_EQ (processor->isLoadUnderWay(), turnsTaken < turnsToOpen);
        EXPECT_EQ (processor->hostedInstance() != running, turnsTaken == turnsToOpen);

        processor->unload();
        EXPECT_FALSE (processor->isLoadUnderWay());
        testkit::pumpFor (20);
        EXPECT_EQ (processor->hostedInstance(), nullptr);
        ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getTargetHost().getRetiringCount() == 0; }));
        EXPECT_TRUE (testkit::privateCopyNames().isEmpty()) << "what the load made of the build goes with it";
    }
}

TEST_F (BuildWatching, AKnobTurnedAfterTheStateStepStillReachesTheNewBuild)
{
    auto& bundle = loadTarget (testkit::configWithParameters ({ "a" }));
    auto* running = processor->hostedInstance();
    bundle.rewriteConfig (testkit::configWithParameters ({ "a" }, "text=\"two\""));
    processor->reloadInBackground();
    ASSERT_TRUE (copyIsMade());

    for (int turn = 0; turn < 5; ++turn) // up to and with the state step
        processor->getTargetHost().getDispatch().runPostedJobsNow();

    running->getParameters()[0]->setValueNotifyingHost (0.3f); // in the old target's editor
    processor->getTargetHost().getDispatch().runPostedJobsNow();

    ASSERT_NE (processor->hostedInstance(), running) << processor->getWindowState().statusText;
    EXPECT_FLOAT_EQ (processor->hostedInstance()->getParameters()[0]->getValue(), 0.3f);
}

TEST_F (BuildWatching, ADestructionWhileARebuildIsCopiedLeavesNoCopy)
{
    auto& bundle = loadTarget ({});
    bundle.rewriteConfig ("<testtarget text=\"next\"/>");
    processor->reloadInBackground();
    ASSERT_TRUE (processor->isLoadUnderWay());

    processor->removeObserver (&observer);
    processor.reset();
    testkit::pumpFor (50);

    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
}

//==============================================================================
// What the message thread does to the user's bundle while it only watches: nothing. Every call
// our process makes on the message thread to a path below the user's folder is recorded, while
// the processor's own timers and the build watch run as in a host.
TEST_F (BuildWatching, NoTickOfOursTouchesTheUsersBundle)
{
    struct Case
    {
        const char* what;
        bool autoReload;
        bool rebuild;
    };

    const Case cases[] = {
        { "a build that holds still", true, false },
        { "a rebuild announced for RELOAD", false, true },
        { "a rebuild loaded", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& bundle = loadTarget (testkit::configWithParameters ({ "a", "b" }));
        auto* running = processor->hostedInstance();
        processor->setAutoReload (c.autoReload);
        testkit::pumpFor (600); // the build watch follows the target

        if (c.rebuild)
            bundle.rewriteConfig (testkit::configWithParameters ({ "a", "b" }, "text=\"next\""));

        const testkit::FileSystemCalls calls (folder.getFolder());
        const auto done = [&]
        {
            return ! c.rebuild ? false
                 : c.autoReload ? processor->hostedInstance() != running && ! processor->isLoadUnderWay()
                                : processor->getWindowState().newBuildAvailable;
        };

        if (c.rebuild)
            EXPECT_TRUE (testkit::pumpUntil (done, 10000));
        else
            testkit::pumpFor (1600); // three ticks and more

        // A load the watcher starts only reads whether the build is one of ours, as any load
        // does: the build watch has walked the bundle already.
        juce::StringArray touched;

        for (const auto& call : calls.getCalls())
            if (! call.endsWith ("/Contents/Info.plist"))
                touched.add (call);

        EXPECT_TRUE (touched.isEmpty()) << touched.joinIntoString ("\n");
        EXPECT_EQ (calls.count ("opendir"), 0) << "no folder of it is listed";

        processor->unload();
    }
}

//==============================================================================
// The same through the processor's own timer and the message loop.
TEST_F (BuildWatching, TheTimerReloadsARebuiltTargetOnceItHasSettled)
{
    auto& bundle = loadTarget ({});
    auto* first = processor->hostedInstance();
    testkit::pumpFor (600); // the watcher has seen the loaded build

    bundle.rewriteConfig ("<testtarget text=\"rebuilt\"/>");
    const auto written = juce::Time::getMillisecondCounter();

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->hostedInstance() != first; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - written, 1000u) << "not before the build held still for a second";
    EXPECT_TRUE (testkit::privateCopyNames().size() == 1) << "the old copy went with the old instance";
}

TEST_F (BuildWatching, TheRunningCopyStaysFreshSoNoNewInstanceDeletesIt)
{
    loadTarget ({});
    const auto copy = processor->getLoadedCopy();
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (30);
    ASSERT_TRUE (copy.setLastModificationTime (longAgo));

    ASSERT_TRUE (testkit::pumpUntil ([&] { return copy.getLastModificationTime() > longAgo + juce::RelativeTime::hours (29); }, 2000));

    const MarrowickProcessor anotherInstance; // cleans stale copies as it starts
    EXPECT_TRUE (copy.isDirectory());
}
} // namespace
