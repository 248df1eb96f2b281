/*
 * Loads generated target bundles into the fixture's processor and checks what a load leaves
 * behind: the private copy on disk, the status and target shown to the user, the build
 * fingerprints and the notifications to observers. A successful load runs from the copy, while the
 * user's own bundle stays the recorded target. What a failed load does depends on what was there
 * before: a running target or a waiting restored state is kept, and with neither the slot bindings
 * are forgotten. Several later tests let a host prepare, release or change layout from a listener
 * called just before the swap.
 */
#include "support/LifecycleFixture.h"
#include "state/MarrowickSettings.h"
#include "bundles/Fingerprint.h"

#include "bundles/PrivateCopy.h"

namespace
{
using quarn::isInstrumentBuild;
using testkit::BuiltTarget;
using testkit::Lifecycle;

// A successful load shows the plug-in's own name as the status, not the bundle's: the first test
// loads "Reverb.vst3" and still expects this text.
const juce::String targetName (isInstrumentBuild ? "Test Instrument" : "Test Effect");

// The instrument build adapts to any target that has something to play; the effect build
// needs the target to take the host's own layout, and this one is mono only.
const juce::String refusingConfig (isInstrumentBuild ? "<testtarget mainOutput=\"0\" mainInput=\"2\"/>"
                                                     : "<testtarget mainInput=\"1\" mainOutput=\"1\"/>");

using TargetLoading = Lifecycle;

// Follows one successful load from the files on disk to the audio. The latency, tail and level in
// the configuration are all distinct, non-default values, so finding them in the processor shows
// that they came from the target.
TEST_F (TargetLoading, RunsTheBundleFromAFreshPrivateCopy)
{
    auto& bundle = makeBundle ("<testtarget latency=\"32\" tail=\"1.5\" audio=\"dc\" dcLevel=\"0.5\"/>", "Reverb");
    processor->prepareToPlay (48000.0, 256);
    // Taken before the load, as the lower bound for the time in the copy's name, its modification
    // time and the recorded load time.
    const auto before = juce::Time::currentTimeMillis();

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;

    const auto copy = processor->getLoadedCopy();
    EXPECT_TRUE (copy.getFileName().matchesWildcard ("Reverb *.vst3", false)) << copy.getFileName();
    // The name ends in a space and a millisecond count. The last space is the one to split at,
    // because a bundle's own name may contain spaces too. An empty suffix would pass the digits
    // check, but it reads as 0 and then fails the comparison with the start time.
    const auto millis = copy.getFileNameWithoutExtension().fromLastOccurrenceOf (" ", false, false);
    EXPECT_TRUE (millis.containsOnly ("0123456789"));
    EXPECT_GE (millis.getLargeIntValue(), before);
    EXPECT_TRUE (copy.getChildFile ("Contents/x86_64-linux/" + copy.getFileNameWithoutExtension() + ".so").existsAsFile())
        << "the binary follows the copy's name, or the framework finds no plug-in";
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (copy.getFileName()));
    // A second of slack, since file times can be coarser than the millisecond clock.
    EXPECT_GE (copy.getLastModificationTime().toMilliseconds(), before - 1000);

    EXPECT_EQ (processor->getWindowState().statusText, targetName);
    EXPECT_FALSE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().targetBundle, bundle.getBundle()) << "the user's bundle, never the copy";
    // The fingerprint is that of the user's bundle, the place where a new build appears. After a
    // success the loaded and the last seen build are the same and no build counts as refused.
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
    EXPECT_EQ (processor->getWatchedBuilds().seen, processor->getWatchedBuilds().loaded);
    EXPECT_TRUE (processor->getWatchedBuilds().refused.isEmpty());
    EXPECT_GE (processor->getWindowState().loadedAtMillis, before);
    EXPECT_EQ (processor->getLatencySamples(), 32);
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 1.5);
    EXPECT_TRUE (processor->getAudioPath().isLayoutAccepted());
    // The fade lasts 10 ms, so at 48000 Hz it is 480 samples long.
    EXPECT_EQ (processor->getAudioPath().getSnapshot().fadeInLength, 480);
    EXPECT_EQ (observer.calls, juce::StringArray ({ "aboutToChange", "status", "changed" }));

    // Without this, sample 10 would still be inside the fade and come out near 0.5 * 10 / 480,
    // about 0.01, instead of the full level.
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the audio path runs it";
}

// The cases run in order on one processor, so each starts from what the previous refusal left.
// None of them leaves an instance running, which is why a refused bundle can become the current
// target here, unlike in the tests where something is already running or waiting.
TEST_F (TargetLoading, RefusalsLeaveNoCopyAndNameTheUsersBundle)
{
    struct Case
    {
        const char* what;
        // A function rather than a ready file, so that a bundle is built when its turn comes, in
        // the folder of the fixture passed in.
        std::function<juce::File (TargetLoading&)> makeBundle;
        juce::String message;
        // False for our own build alone. The case before it leaves Picky as the target, so the
        // empty file expected there also shows that this refusal clears an earlier target.
        bool staysTheTarget;
    };

    const Case cases[] = {
        { "missing bundle", [] (TargetLoading& t) { return t.folder.getChildFile ("Gone.vst3"); },
          "Bundle not found: Gone.vst3", true },
        { "folder without Contents files", [] (TargetLoading& t)
          {
              // The architecture folder exists but holds no file, and that counts as no bundle at
              // all: the message is the same as for a path that doesn't exist.
              auto bundle = t.folder.getChildFile ("Empty.vst3");
              bundle.getChildFile ("Contents/x86_64-linux").createDirectory();
              return bundle;
          },
          "Bundle not found: Empty.vst3", true },
        { "no plug-in inside", [] (TargetLoading& t)
          {
              // One file anywhere under Contents is enough to get past "not found", so the load
              // goes on to look for a plug-in and fails with a different message.
              auto bundle = t.folder.getChildFile ("Hollow.vst3");
              bundle.getChildFile ("Contents/Resources/readme.txt").create();
              return bundle;
          },
          "No VST3 plugin in Hollow.vst3", true },
        { "plug-in of the other kind", [] (TargetLoading& t)
          {
              return t.makeBundle ({}, "Other", isInstrumentBuild ? BuiltTarget::effect : BuiltTarget::instrument).getBundle();
          },
          isInstrumentBuild ? "Effects are not supported" : "Instruments are not supported", true },
        { "layout refused", [] (TargetLoading& t) { return t.makeBundle (refusingConfig, "Picky").getBundle(); },
          "Bus layout refused by Picky (Stereo)", true },
        { "one of our own builds", [] (TargetLoading& t)
          {
              // Starts as a bundle that would load; the identifier written to its Info.plist is
              // what gets it refused.
              auto bundle = t.makeBundle ({}, "Disguised").getBundle();
              bundle.getChildFile ("Contents/Info.plist").replaceWithText (
                  "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key>"
                  "<string>com.quarnostrel.marrowickaudio</string></dict></plist>");
              return bundle;
          },
          "Marrowick cannot host itself", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The observer outlives the cases, so its record is emptied to compare just this load's
        // calls.
        observer.calls.clear();
        const auto bundle = c.makeBundle (*this);

        EXPECT_FALSE (processor->load (bundle, nullptr, false));

        EXPECT_EQ (processor->getWindowState().statusText, c.message);
        EXPECT_TRUE (processor->getWindowState().statusIsError);
        EXPECT_EQ (processor->hostedInstance(), nullptr);
        EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
        EXPECT_EQ (processor->getWindowState().targetBundle, c.staysTheTarget ? bundle : juce::File())
            << "a new target stays current so that its next build is picked up";
        // With no instance before or after, observers get the status and then the change, without
        // the warning that precedes a swap.
        EXPECT_EQ (observer.calls, juce::StringArray ({ "status", "changed" })) << "no about-to-change for what never ran";
    }
}

TEST_F (TargetLoading, AnInstrumentThatCallsItselfAnEffectRunsInBothBuilds)
{
    auto& bundle = makeBundle ("<testtarget mainInput=\"2\"/>", "Both", BuiltTarget::fxInstrument);

    EXPECT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    EXPECT_EQ (processor->getWindowState().statusText, "Test Fx Instrument");
}

// With a target running, a bad pick must change nothing but the status. The instance, its copy and
// the slot bindings are recorded first and compared afterwards, and "changed" must be missing from
// the calls too.
TEST_F (TargetLoading, AFailedPickKeepsTheRunningTargetAndOnlyShowsTheError)
{
    auto& running = makeBundle (testkit::configWithParameters ({ "a", "b" }), "Running");
    ASSERT_TRUE (processor->load (running.getBundle(), nullptr, false));
    auto* instance = processor->hostedInstance();
    const auto copy = processor->getLoadedCopy();
    const auto ids = processor->getSlotTargetIds();
    observer.calls.clear();

    EXPECT_FALSE (processor->load (folder.getChildFile ("Broken.vst3"), nullptr, false));

    EXPECT_EQ (processor->hostedInstance(), instance);
    EXPECT_EQ (processor->getWindowState().targetBundle, running.getBundle());
    EXPECT_EQ (processor->getLoadedCopy(), copy);
    EXPECT_EQ (processor->getSlotTargetIds(), ids);
    EXPECT_EQ (processor->getWindowState().statusText, "Bundle not found: Broken.vst3");
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    EXPECT_EQ (observer.calls, juce::StringArray ({ "status" }));
}

// A restored project whose target isn't loaded yet counts as something to protect, just like a
// running instance. Otherwise one wrong pick would lose the saved state and its slot bindings. The
// refused bundle exists and gets as far as the layout check, so its private copy has to be gone as
// well.
TEST_F (TargetLoading, AFailedPickKeepsARestoredStateThatIsWaitingForItsTarget)
{
    // Five bytes without the terminating zero; they are compared as they are and never reach a
    // target.
    const auto waitingState = juce::MemoryBlock ("saved", 5);

    testkit::restoreProject (*processor, folder.getChildFile ("Restored.vst3"), waitingState);

    testkit::rememberSlotTarget (*processor, 0, "gain");

    EXPECT_FALSE (processor->load (makeBundle (refusingConfig, "Other").getBundle(), nullptr, false));

    EXPECT_EQ (processor->getWindowState().targetBundle, folder.getChildFile ("Restored.vst3"));
    EXPECT_EQ (processor->getTargetHost().getWaitingState(), waitingState);
    EXPECT_EQ (processor->getSlotTargetIds()[0], "gain");
    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
}

// The counterpart of the test above: a binding is left over, but no state waits and nothing runs,
// so the failed target becomes the current one and bindings meant for another are dropped.
TEST_F (TargetLoading, ANewTargetThatFailsForgetsTheSlotBindings)
{
    testkit::rememberSlotTarget (*processor, 3, "left over");

    EXPECT_FALSE (processor->load (makeBundle (refusingConfig, "Picky").getBundle(), nullptr, false));

    EXPECT_TRUE (processor->getSlotTargetIds()[3].isEmpty());
    EXPECT_TRUE (processor->getTargetHost().getWaitingState().isEmpty());
    // Equal fingerprints would also hold if both were empty, so the last check makes sure that a
    // build was really recorded.
    EXPECT_EQ (processor->getWatchedBuilds().refused, processor->getWatchedBuilds().seen) << "that build is not retried";
    EXPECT_FALSE (processor->getWatchedBuilds().refused.isEmpty());
}

// Loading the same bundle again makes a new copy under a new name, and the first copy has to be
// deleted once its instance is gone.
TEST_F (TargetLoading, LoadingTwiceLeavesOnlyTheSecondCopy)
{
    auto& bundle = makeBundle ({}, "Twice");

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    const auto first = processor->getLoadedCopy();
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    EXPECT_NE (processor->getLoadedCopy(), first);
    EXPECT_FALSE (first.exists());
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (processor->getLoadedCopy().getFileName()));
}

// The names from now to now + 299 are taken before the copy is made. Whether the clock has moved
// on or still reads a taken millisecond, the copy has to end up at now + 300 or later.
TEST_F (TargetLoading, CopiesMadeInTheSameMillisecondGetTheirOwnFolders)
{
    auto& bundle = makeBundle ({}, "Same");
    const auto hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    const auto now = juce::Time::currentTimeMillis();
    juce::Array<juce::File> taken;

    // Another instance's copies already hold this millisecond and the next few hundred.
    for (int i = 0; i < 300; ++i)
    {
        taken.add (hotreload.getChildFile (quarn::hosting::privateCopyName (bundle.getBundle(), now + i)));
        ASSERT_TRUE (taken.getLast().createDirectory().wasOk());
    }

    const auto copy = quarn::hosting::makePrivateCopy (bundle.getBundle(), hotreload).copy;

    ASSERT_TRUE (copy.isDirectory());
    EXPECT_FALSE (taken.contains (copy));
    EXPECT_GE (copy.getFileNameWithoutExtension().fromLastOccurrenceOf (" ", false, false).getLargeIntValue(), now + 300);

    // The taken folders were created empty, so one that holds anything now was written into by the
    // copy.
    for (const auto& other : taken)
        EXPECT_EQ (other.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing written into another's copy";
}

// With no sample rate known yet, the load succeeds but leaves the audio path unprepared. The
// host's first prepare then has to reach the target that is already in place.
TEST_F (TargetLoading, ATargetLoadedBeforeTheHostPreparesIsPreparedByTheHostsPrepare)
{
    ASSERT_TRUE (processor->load (makeBundle ("<testtarget audio=\"dc\" dcLevel=\"0.5\" latency=\"16\"/>").getBundle(), nullptr, false));
    EXPECT_FALSE (processor->getAudioPath().getSnapshot().prepared);

    processor->prepareToPlay (44100.0, 128);
    processor->getAudioPath().skipFadeIn();

    EXPECT_FLOAT_EQ (runBlock (128).getSample (1, 100), 0.5f);
    EXPECT_EQ (processor->getLatencySamples(), 16);
}

// Observers hear about the swap after the new instance was made and before it goes in: a host
// preparing or releasing the plug-in there is what a host thread may do at any time.
struct HostActionBeforeTheSwap : MarrowickProcessor::Listener
{
    // Registers with the processor here and unregisters in the destructor, so it has to go before
    // the processor does. The tests keep it as a local, which ends before the fixture.
    HostActionBeforeTheSwap (MarrowickProcessor& p, std::function<void()> a) : processor (p), action (std::move (a))
    {
        processor.addObserver (this);
    }

    ~HostActionBeforeTheSwap() override { processor.removeObserver (this); }

    void hostedPluginAboutToChange() override
    {
        // The flag is cleared before the action runs, so the action happens once, even if it or a
        // later swap brings another notification.
        if (std::exchange (pending, false))
            action();
    }

    MarrowickProcessor& processor;
    std::function<void()> action;
    bool pending = true;
};

// The new instance was made for 48000 Hz and blocks of 256, and the host moves to 96000 Hz and 512
// before it goes in. The load has to notice and prepare it again: a fade of 480 samples would mean
// that the old rate was kept.
TEST_F (TargetLoading, AHostPrepareDuringTheLoadIsCaughtUpBeforeTheSwap)
{
    processor->prepareToPlay (48000.0, 256);
    const HostActionBeforeTheSwap hostPrepares (*processor, [this] { processor->prepareToPlay (96000.0, 512); });

    ASSERT_TRUE (processor->load (makeBundle ("<testtarget audio=\"dc\" dcLevel=\"0.5\"/>").getBundle(), nullptr, false));

    EXPECT_EQ (processor->getAudioPath().getSnapshot().fadeInLength, 960) << "10 ms at the rate the host prepared last";
    EXPECT_DOUBLE_EQ (processor->hostedInstance()->getSampleRate(), 96000.0);
    EXPECT_EQ (processor->hostedInstance()->getBlockSize(), 512);
    processor->getAudioPath().skipFadeIn();
    // Sample 500 lies beyond the first maximum of 256, so it shows that the whole longer block is
    // rendered.
    EXPECT_FLOAT_EQ (runBlock (512).getSample (0, 500), 0.5f) << "a block as long as the new maximum runs the target";
}

TEST_F (TargetLoading, ABusLayoutChangeDuringTheLoadIsCaughtUpBeforeTheSwap)
{
    processor->prepareToPlay (48000.0, 256);

    // The host goes mono while the instance is made: release, new layout, prepare as before.
    const HostActionBeforeTheSwap hostChangesLayout (*processor, [this]
    {
        // The layout is changed between release and prepare, so the processor isn't prepared while
        // its buses change.
        processor->releaseResources();
        auto layout = processor->getBusesLayout();
        layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();

        if (! isInstrumentBuild)
            layout.getChannelSet (true, 0) = juce::AudioChannelSet::mono();

        EXPECT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (48000.0, 256);
    });

    // The target takes one or two channels, so the mono layout can be met and the test is about
    // when it is negotiated, not about a refusal.
    ASSERT_TRUE (processor->load (makeBundle ("<testtarget acceptMainInput=\"1 2\" acceptMainOutput=\"1 2\"/>").getBundle(), nullptr, false));

    EXPECT_EQ (processor->hostedInstance()->getMainBusNumOutputChannels(), 1) << "the target runs with the host's new layout";
    EXPECT_TRUE (processor->getAudioPath().isLayoutAccepted());
}

// The second path differs from the running bundle's in case alone and has no file behind it. It
// has to count as a pick of another bundle; taken for the same one, the failure would concern the
// running target itself.
TEST_F (TargetLoading, BundlesWhoseNamesDifferOnlyInCaseAreDifferentTargets)
{
    auto& running = makeBundle (testkit::configWithParameters ({ "a" }), "Synth");
    ASSERT_TRUE (processor->load (running.getBundle(), nullptr, false));
    auto* instance = processor->hostedInstance();

    EXPECT_FALSE (processor->load (folder.getChildFile ("SYNTH.vst3"), nullptr, false));

    EXPECT_EQ (processor->hostedInstance(), instance) << "a failed pick of another bundle only shows its error";
    EXPECT_EQ (processor->getWindowState().targetBundle, running.getBundle());
    EXPECT_EQ (processor->getWindowState().statusText, "Bundle not found: SYNTH.vst3");
}

// The layout is still negotiated when the host releases in the middle of a load, though nothing is
// prepared. The prepare that follows brings a different block size, and the target has to run with
// that.
TEST_F (TargetLoading, AHostReleaseDuringTheLoadLeavesTheNewTargetReleased)
{
    processor->prepareToPlay (48000.0, 256);
    const HostActionBeforeTheSwap hostReleases (*processor, [this] { processor->releaseResources(); });

    ASSERT_TRUE (processor->load (makeBundle ("<testtarget audio=\"dc\" dcLevel=\"0.5\"/>").getBundle(), nullptr, false));
    EXPECT_TRUE (processor->getAudioPath().isLayoutAccepted());

    processor->prepareToPlay (48000.0, 64);
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock (64).getSample (0, 10), 0.5f);
}

TEST_F (TargetLoading, AFadeInFollowsEverySwapAndTheOldTargetsNotesAreReleased)
{
    processor->prepareToPlay (48000.0, 256);
    auto& bundle = makeBundle ("<testtarget audio=\"dc\" dcLevel=\"0.5\" midiOut=\"echo\"/>");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    // Ends the first fade, so that the 480 samples remaining after the second load can only belong
    // to the new swap.
    processor->getAudioPath().skipFadeIn();
    runBlock();

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    EXPECT_EQ (processor->getAudioPath().getSnapshot().fadeInRemaining, 480);
    // Pending note releases are required of the instrument build; the second operand makes the
    // check pass in the effect build.
    EXPECT_TRUE (processor->getAudioPath().getSnapshot().releasePending || ! isInstrumentBuild);
    const auto buffer = runBlock();
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.0f);
    // The ramp is linear from zero: a tenth of the way in, at sample 48 of 480, the level of 0.5
    // comes out as 0.05.
    EXPECT_NEAR (buffer.getSample (0, 48), 0.5f * 48.0f / 480.0f, 1.0e-5f);
}

TEST_F (TargetLoading, NamesWithSpacesAndNonAsciiLettersSurviveTheCopy)
{
    // The bytes are written as escapes so that the name doesn't depend on the source file's
    // encoding. A hex escape takes in every hex digit after it, so no escape here may be followed
    // directly by a letter from a to f. The double space would show up a copy that collapses
    // spaces.
    auto& bundle = makeBundle ({}, juce::CharPointer_UTF8 ("R\xc3\xabverb  \xc3\x9cnicode \xe6\x97\xa5"));

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;

    EXPECT_TRUE (processor->getLoadedCopy().getFileName().startsWith (bundle.getBundle().getFileNameWithoutExtension() + " "));
}
} // namespace
