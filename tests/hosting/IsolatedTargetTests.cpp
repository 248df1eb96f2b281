// A target run in a helper process of ours: everything a target does in the host's process,
// and what only a separate process allows, surviving a build that crashes or hangs.

#include "IsolatedFixture.h"

#include "HelperAtHand.h"
#include "support/Gdb.h"

#include <csignal>
#include <pthread.h>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
using quarn::isInstrumentBuild;
using testkit::playedWithoutTarget;
using testkit::processExists;

/** Whether this machine gives a thread of ours the scheduling a host's audio thread has, as it
    should the helper's: it runs with our limits and capabilities. */
bool realtimePriorityIsGranted()
{
    bool granted = false;
    // The probe changes the scheduling of its own thread, which then ends, so the test's thread
    // keeps its policy. `granted` is read after join(), which orders the read after the write.
    std::thread probe ([&] {
        sched_param parameters {};
        parameters.sched_priority = 1;
        granted = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &parameters) == 0;
    });
    probe.join();
    return granted;
}

class Isolated : public testkit::IsolatedFixture
{
public:
    /** Plays blocks, letting the message thread run between them, until the status line shows
        an error; the last block's first sample. */
    float playUntilTheStatusFails()
    {
        // No block played is told apart from silence (0) and from the input (0.25): if the status
        // is an error before the first block, -1 comes back and the caller's comparison fails.
        float lastSample = -1.0f;

        // The limit ends the loop when the target never fails. The sample returned is then one the
        // target still played, such as 0.5, which the crash test's comparison rejects.
        for (int block = 0; block < 5000 && ! processor->getWindowState().statusIsError; ++block)
        {
            lastSample = runBlock().getSample (0, 10);
            testkit::pumpFor (1);
        }

        return lastSample;
    }

    /** The reason, once the crash's frames are looked up, names the function of the target
        that crashed, with its source file and line, and the offset into the bundle's binary,
        named as the developer built it rather than as our private copy of it. */
    void expectTheReasonShowsWhereItCrashed (const std::string& function, const juce::File& bundle)
    {
        ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getWindowState().failureReason.contains ("\n"); }, 10000))
            << processor->getWindowState().failureReason;
        const auto reason = processor->getWindowState().failureReason.toStdString();
        const auto escape = [] (const std::string& text) { return std::regex_replace (text, std::regex ("[().+]"), "\\$&"); };
        const std::regex frame ("(^|\n)(\\(anonymous namespace\\)::)?" + escape (function)
                                + " at /.*/tests/targets/TestTargetProcessor\\.cpp:[0-9]+ \\("
                                + escape (bundle.getFileNameWithoutExtension().toStdString()) + "\\.so\\+0x[0-9a-f]+\\)(\n|$)");
        EXPECT_TRUE (std::regex_search (reason, frame)) << reason;
    }

    /** The reason goes on to the function the crashing one was inlined into (the test target's
        failIfAskedIn is inlined into each of its callers): the line of the frame, then one of
        its own for `caller`, as the debug information names it. */
    void expectTheReasonShowsItsInlinedCaller (const std::string& caller, const juce::File& bundle)
    {
        const auto reason = processor->getWindowState().failureReason.toStdString();
        const std::regex inlined ("\n(TestTargetProcessor::)?failIfAskedIn(\\(TargetConfig::FailIn\\))? at /.*/tests/targets/TestTargetProcessor\\.cpp:[0-9]+ \\("
                                  + bundle.getFileNameWithoutExtension().toStdString() + "\\.so\\+0x[0-9a-f]+\\)\n"
                                  "  inlined into (TestTargetProcessor::)?" + caller + "(\\(.*\\))? at /.*/tests/targets/TestTargetProcessor\\.cpp:[0-9]+(\n|$)");
        EXPECT_TRUE (std::regex_search (reason, inlined)) << reason;
    }

    /** Whether blocks play the target at 0.5 once the helper has answered the last block it
        missed: until then, blocks play without it, also offline. */
    bool playsOnceCaughtUp()
    {
        return testkit::pumpUntil ([&] { return runBlock().getSample (0, 10) == 0.5f; }, 5000);
    }

    // `index` counts the target's own parameters from 0, here gain and then tone, not the
    // processor's slots. A target must be loaded, since the instance is used without a null check.
    float slotValueInTarget (int index) const
    {
        return processor->hostedInstance()->getParameters()[index]->getValue();
    }
};

TEST_F (Isolated, RunsTheTargetInAHelperWithItsAudioAutomationAndState)
{
    // A target that takes its time to go, and says when it has.
    const auto destroyed = folder.getFolder().getChildFile ("destroyed");
    loadPlaying ("goAfterMs=\"1000\" destroyedFile=\"" + destroyed.getFullPathName() + "\"");
    const auto pid = processor->getWindowState().helperPid;
    ASSERT_GT (pid, 0);
    EXPECT_NE (pid, (int) ::getpid());
    EXPECT_TRUE (processExists (pid));
    EXPECT_EQ (processor->hostedInstance()->getName(), isInstrumentBuild ? "Test Instrument" : "Test Effect");
    EXPECT_EQ (processor->getWindowState().boundSlotCount, 2);
    EXPECT_EQ (processor->getWindowState().helperWithoutRealtime, ! realtimePriorityIsGranted())
        << "the helper's blocks run as a host's audio thread does, or the window says they do not";

    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.25f) << "the target's level, played in the helper";

    processor->getParameters()[0]->setValueNotifyingHost (0.75f); // the host automates slot 1
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.75f);
    EXPECT_TRUE (testkit::pumpUntil ([&] { return processor->getParameters()[0]->getText (0.75f, 100) == "0.7500000"; }))
        << "the target's own text, not a stand-in, as soon as the helper has told it";

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->removeObserver (&observer);
    processor.reset();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return testkit::hasProcessEnded (pid); }, 10000)) << "the helper went with the instance";
    EXPECT_EQ (destroyed.loadFileAsString(), "destroyed in " + juce::String (pid) + "\n") << "its target was destroyed in it, not killed first";

    processor = std::make_unique<MarrowickProcessor>();
    processor->addObserver (&observer);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->hostedInstance() != nullptr; }));
    EXPECT_TRUE (processor->getWindowState().isolated) << "the project says so";
    EXPECT_GT (processor->getWindowState().helperPid, 0);
    EXPECT_FLOAT_EQ (slotValueInTarget (0), 0.75f);
}

TEST_F (Isolated, TheTargetsOwnTurnOfAKnobReachesTheHostAsAGestureOnItsSlot)
{
    struct HostDisplay final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // Two decimals keep float rounding out of the comparison: 0.8f is recorded as "0.80".
            calls.add (juce::String (index) + " -> " + juce::String (value, 2));
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { calls.add ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { calls.add ("end " + juce::String (index)); }

        juce::StringArray calls;
    } host;

    loadPlaying ("turnLevelTo=\"0.8\" turnLevelAfterMs=\"1500\" turnLevelWithoutEditor=\"true\"");
    // The listener is added right after the load, well within the 1500 ms before the target turns
    // its knob, so the start of the gesture is not missed.
    processor->addListener (&host);

    // "end 0" is the last of the three calls expected, so once it is there the list can be
    // compared whole.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return host.calls.contains ("end 0"); }, 5000)) << host.calls.joinIntoString (", ");
    // `host` is a local and dies before the fixture's processor, which must not keep a pointer to
    // it.
    processor->removeListener (&host);
    // Comparing the whole list checks the order too, and that the value is not reported a second
    // time.
    EXPECT_EQ (host.calls, juce::StringArray ({ "begin 0", "0 -> 0.80", "end 0" })) << "slot 1 relays gain, the knob turned";
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.8f);
}

TEST_F (Isolated, ACrashInABlockEndsOnlyTheHelperAndKeepsTheStateForTheNextBuild)
{
    struct Case
    {
        const char* how;
        const char* reason;
        const char* crashingFunction; // null: no crash to show
    };

    const Case cases[] = {
        { "segfault", "Segmentation fault (SIGSEGV)", "failNow(TargetConfig::FailHow)" },
        { "abort", "Aborted (SIGABRT)", "failNow(TargetConfig::FailHow)" },
        { "stackOverflow", "Segmentation fault (SIGSEGV)", "overflowStack(int)" },
        { "exit", "Exited with code 3", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        auto& bundle = loadPlaying ("failIn=\"block\" failAfterBlocks=\"20\" failHow=\"" + juce::String (c.how) + "\"");
        processor->getParameters()[0]->setValueNotifyingHost (0.5f);
        EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f);

        EXPECT_FLOAT_EQ (playUntilTheStatusFails(), playedWithoutTarget);
        const auto window = processor->getWindowState();
        EXPECT_EQ (window.statusText, "Target crashed: " + bundle.getBundle().getFileName());
        EXPECT_EQ (window.failureReason.upToFirstOccurrenceOf ("\n", false, false), c.reason);
        EXPECT_TRUE (window.stateWaits);
        EXPECT_EQ (processor->hostedInstance(), nullptr);
        EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), playedWithoutTarget);

        if (c.crashingFunction != nullptr)
        {
            expectTheReasonShowsWhereItCrashed (c.crashingFunction, bundle.getBundle());

            if (juce::String (c.how) != "stackOverflow")
                expectTheReasonShowsItsInlinedCaller ("processBlock", bundle.getBundle());
        }
    }
}

TEST_F (Isolated, TheNextBuildOfACrashedTargetLoadsByItselfWithItsStateAndBindings)
{
    auto& bundle = loadPlaying ("failIn=\"block\" failAfterBlocks=\"20\"");
    // Tone does not set the level, so this value can be checked only in the target's parameters.
    // 0.625 is 5/8, which a float holds exactly.
    processor->getParameters()[1]->setValueNotifyingHost (0.625f); // tone
    runBlock();
    const auto ids = processor->getSlotTargetIds();
    testkit::pumpFor (1200); // the target's state is read again now and then; a crash keeps the last read
    playUntilTheStatusFails();
    ASSERT_EQ (processor->hostedInstance(), nullptr);

    // The same bundle gets a configuration without the failure, which stands for the developer's
    // next build. The test calls no load(), so the wait ends only if the processor notices the
    // change itself.
    bundle.rewriteConfig (testkit::configWithParameters ({ "gain", "tone" }, "audio=\"parameter\" levelParameter=\"gain\""));
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->hostedInstance() != nullptr; }, 10000));
    EXPECT_FALSE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getSlotTargetIds(), ids);
    EXPECT_FLOAT_EQ (slotValueInTarget (1), 0.625f);
}

TEST_F (Isolated, ABuildSlowToMakeLoadsWhileTheMessageThreadGoesOnAndTheBuildBeforePlays)
{
    auto& bundle = loadPlaying();
    const auto* before = processor->hostedInstance();
    auto& host = processor->getTargetHost();

    // Its plug-in takes far longer to make, in its helper, than the test runs.
    bundle.rewriteConfig (testkit::configWithParameters ({ "gain", "tone" }, "audio=\"parameter\" levelParameter=\"gain\" constructorMs=\"60000\""));
    ASSERT_TRUE (testkit::pumpUntil ([&] { return host.isLoadUnderWay() && ! host.isCopying(); }, 10000));

    int turnsWhileItIsMade = 0;

    for (int i = 0; i < 20; ++i)
        juce::MessageManager::callAsync ([&] { turnsWhileItIsMade += host.isLoadUnderWay() ? 1 : 0; });

    testkit::pumpFor (500);
    EXPECT_EQ (turnsWhileItIsMade, 20) << "the message thread waited for the helper";
    EXPECT_EQ (processor->hostedInstance(), before) << "the build before plays until the new one is ready";
    EXPECT_FLOAT_EQ (runBlock (64, 0.5f).getSample (0, 10), 0.25f);
}

TEST_F (Isolated, AHangingBlockCostsOnlyItsDeadlineAndTheHelperIsEndedAfterTwoSeconds)
{
    processor->setNonRealtime (false); // the real-time deadline
    processor->prepareToPlay (48000.0, 64);

    // A block that waits for ever is ended as hung by us; one that loops for ever at real-time
    // priority is ended by the kernel sooner (the next test), and by us where there is none.
    const auto loopsAtRealtimePriority = realtimePriorityIsGranted();
    const char* ways[] = { "wait", "hang" };

    for (const auto* how : ways)
    {
        SCOPED_TRACE (how);
        auto& bundle = loadPlaying ("failIn=\"block\" failAfterBlocks=\"20\" failHow=\"" + juce::String (how) + "\"");
        const auto pid = processor->getWindowState().helperPid;

        // Its twenty good blocks, and then the one it hangs in, which alone waits its deadline:
        // the blocks after it go without the target, at no wait.
        for (int block = 0; block < 20; ++block)
            runBlock();

        ASSERT_TRUE (testkit::pumpUntil ([&] { return isolatedTarget().isReady(); }));
        const auto waitedBefore = isolatedTarget().getBlocksThatWaitedInVain();

        for (int block = 0; block < 50; ++block)
            EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), playedWithoutTarget);

        if (! processor->getWindowState().statusIsError)
        {
            EXPECT_EQ (isolatedTarget().getBlocksThatWaitedInVain() - waitedBefore, 1) << "the hang cost one deadline, not one per block";
        }

        EXPECT_FLOAT_EQ (playUntilTheStatusFails(), playedWithoutTarget);
        EXPECT_EQ (processor->getWindowState().statusText, "Target stopped responding: " + bundle.getBundle().getFileName());
        EXPECT_TRUE (processor->getWindowState().stateWaits);
        EXPECT_TRUE (testkit::pumpUntil ([&] { return ! processExists (pid); })) << "ended, and reaped";

        if (juce::String (how) == "wait" || ! loopsAtRealtimePriority)
        {
            EXPECT_EQ (processor->getWindowState().failureReason, "It answered no block for 2.0 s");
        }
    }
}

TEST_F (Isolated, ABlockThatLoopsAtRealtimePriorityIsEndedInAFractionOfASecondAndShowsWhereItLooped)
{
    if (! realtimePriorityIsGranted())
        GTEST_SKIP() << "this machine grants no real-time priority (no rtprio limit, no CAP_SYS_NICE): the helper's "
                        "block thread runs at normal scheduling, and a loop in it is ended as any hang is";

    processor->setNonRealtime (false);
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = loadPlaying ("failIn=\"block\" failAfterBlocks=\"20\" failHow=\"hang\"");
    ASSERT_FALSE (processor->getWindowState().helperWithoutRealtime);

    EXPECT_FLOAT_EQ (playUntilTheStatusFails(), playedWithoutTarget);
    const auto window = processor->getWindowState();
    EXPECT_EQ (window.statusText, "Target stopped responding: " + bundle.getBundle().getFileName());
    EXPECT_EQ (window.failureReason.upToFirstOccurrenceOf ("\n", false, false), "Its audio thread ran without a pause for 0.3 s");
    EXPECT_TRUE (window.stateWaits);
    expectTheReasonShowsWhereItCrashed ("failNow(TargetConfig::FailHow)", bundle.getBundle());
}

TEST_F (Isolated, AHelperStoppedInADebuggerIsNotEndedAsHungAndPlaysAgainWhenLetGo)
{
    processor->setNonRealtime (false); // the real-time deadline
    processor->prepareToPlay (48000.0, 64);
    loadPlaying();
    processor->getParameters()[0]->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f);
    const auto pid = processor->getWindowState().helperPid;

    if (const auto why = testkit::Gdb::whyUnavailable(); ! why.empty())
        GTEST_SKIP() << why;

    {
        // gdb at its prompt, the helper held stopped, while the host plays and asks for the
        // state, as it does when it saves.
        testkit::Gdb gdb (pid);
        ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();
        EXPECT_EQ (playInRealTimeFor (3000), 0) << "the blocks of a helper held stopped play without it, at no wait";
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);
        EXPECT_EQ (playInRealTimeFor (500), 0);
        EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
        EXPECT_TRUE (testkit::isHeldByATracer (pid));
    }

    // Let go, it has as long to catch up as a helper that has just fallen behind, however long
    // it was held: on a busy machine it may take a while to meet real-time deadlines again.
    playInRealTimeFor (2500);
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
    EXPECT_TRUE (processExists (pid));
    processor->setNonRealtime (true);
    EXPECT_TRUE (playsOnceCaughtUp()) << "it plays again";
}

TEST_F (Isolated, WhatTheHostAsksWhileADebuggerHoldsTheHelperIsAnsweredAtOnceAndCarriedOutWhenItGoesOn)
{
    loadPlaying();
    processor->getParameters()[0]->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f);
    const auto pid = processor->getWindowState().helperPid;

    if (const auto why = testkit::Gdb::whyUnavailable(); ! why.empty())
        GTEST_SKIP() << why;

    {
        // A change of buffer size and of rate, an engine restart, a save and a text, as a host
        // makes them while the developer sits at gdb's prompt: each asks the target, or its
        // layout, what only an answer could tell.
        testkit::Gdb gdb (pid);
        ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();
        processor->prepareToPlay (48000.0, 128);
        processor->releaseResources();
        processor->prepareToPlay (44100.0, 256);
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        EXPECT_FALSE (processor->getParameters()[0]->getText (0.5f, 100).isEmpty());

        EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
        EXPECT_NE (processor->hostedInstance(), nullptr) << "the target stays";
        EXPECT_TRUE (testkit::isHeldByATracer (pid)) << "and all of that was answered without it";
    }

    // Let go, the helper carries out what it was asked, in order: the target plays again, at the
    // block size the host prepared it for last.
    EXPECT_TRUE (testkit::pumpUntil ([&] { return runBlock (256).getSample (0, 200) == 0.5f; }, 10000)) << "it plays again";
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
}

TEST_F (Isolated, AHelperThatAnswersEveryBlockLateIsNotEndedAsHung)
{
    processor->setNonRealtime (false);
    processor->prepareToPlay (48000.0, 64); // a deadline of under a millisecond
    loadPlaying ("blockMs=\"3\"");
    processor->getParameters()[0]->setValueNotifyingHost (0.5f);
    const auto pid = processor->getWindowState().helperPid;

    const auto played = playInRealTimeFor (3000);
    const auto missed = dynamic_cast<quarn::hosting::IsolatedInstance&> (*processor->hostedInstance()).getMissedBlocks();
    EXPECT_GT (missed, played) << "most answers came too late to be played";
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
    EXPECT_TRUE (processExists (pid));
    processor->setNonRealtime (true);
    EXPECT_TRUE (playsOnceCaughtUp()) << "given the time, it plays";
}

TEST_F (Isolated, ABuildThatCrashesWhileItLoadsFailsItsLoadAndTheHostGoesOn)
{
    loadPlaying();
    juce::MemoryBlock someState;
    processor->hostedInstance()->getStateInformation (someState);
    processor->unload();

    const char* places[] = { "constructor", "prepare", "state" };

    for (const auto* place : places)
    {
        SCOPED_TRACE (place);
        auto& bundle = makeBundle (testkit::configWithParameters ({ "gain", "tone" }, "failIn=\"" + juce::String (place) + "\""));

        EXPECT_FALSE (processor->load (bundle.getBundle(), &someState, false));
        const auto window = processor->getWindowState();
        EXPECT_EQ (window.statusText, "Target crashed: " + bundle.getBundle().getFileName());
        EXPECT_EQ (window.failureReason.upToFirstOccurrenceOf ("\n", false, false), "Segmentation fault (SIGSEGV)");
        EXPECT_EQ (processor->hostedInstance(), nullptr);
        EXPECT_TRUE (testkit::privateCopyNames().isEmpty()) << "what the load made goes with it";
        expectTheReasonShowsWhereItCrashed ("failNow(TargetConfig::FailHow)", bundle.getBundle());
        expectTheReasonShowsItsInlinedCaller (juce::String (place) == "constructor" ? "TestTargetProcessor"
                                              : juce::String (place) == "prepare"   ? "prepareToPlay"
                                                                                    : "setStateInformation",
                                              bundle.getBundle());
    }
}

TEST_F (Isolated, TogglingIsolationReloadsTheTargetTheOtherWayWithItsStateAndBindings)
{
    loadPlaying();
    processor->getParameters()[1]->setValueNotifyingHost (0.625f);
    runBlock();
    const auto ids = processor->getSlotTargetIds();

    // The fixture starts isolated, so `false` comes first: each turn is then a real change, out of
    // the helper and back into one.
    for (const auto isolate : { false, true })
    {
        SCOPED_TRACE (isolate ? "into a helper" : "into the host's process");
        processor->setIsolated (isolate);
        // The switch reloads in the background, so the new instance is looked at only after that
        // load has finished.
        ASSERT_TRUE (finishBackgroundLoad());
        ASSERT_NE (processor->hostedInstance(), nullptr);
        EXPECT_EQ (processor->getWindowState().helperPid > 0, isolate);
        EXPECT_EQ (processor->getSlotTargetIds(), ids);
        EXPECT_FLOAT_EQ (slotValueInTarget (1), 0.625f);
    }
}
TEST_F (Isolated, TheTargetRendersOfflineExactlyWhileTheHostDoes)
{
    auto& bundle = makeBundle ("<testtarget audio=\"dc\" dcLevel=\"0.5\" offlineDcLevel=\"0.75\"/>");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().failureReason;
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.75f);

    // A host switches between blocks, without preparing again. In real time a block may miss
    // its deadline on a busy machine and play without the target; none plays the offline level.
    processor->setNonRealtime (false);
    // A set keeps each level once, however many blocks played it. An effect build that misses some
    // deadlines may end with 0.25 and 0.5, which passes; 0.75 among them would fail.
    std::set<float> playedInRealtime;

    // The loop stops at the first block that plays 0.5, so a quick machine needs few blocks and a
    // busy one gets up to 500.
    for (int block = 0; block < 500 && playedInRealtime.count (0.5f) == 0; ++block)
        playedInRealtime.insert (runBlock().getSample (0, 10));

    EXPECT_EQ (playedInRealtime.count (0.5f), 1u);
    EXPECT_EQ (playedInRealtime.count (0.75f), 0u);

    processor->setNonRealtime (true);
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.75f);
}

TEST_F (Isolated, ARestartTheTargetAsksForIsCarriedOutByUsAsForOneInOurProcess)
{
    // It prepares the target again (its fade-in starts again), or says the layout is refused.
    struct Case
    {
        const char* restart;
        bool refusesAfterwards;
    };

    const Case cases[] = { { "io reload", false }, { "io", true } };

    // The restart takes several round trips to the helper, which a sanitizer build on a busy
    // machine makes slow.
    constexpr int restartWithin = 20000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.restart);
        auto& bundle = loadPlaying ("restartAfterMs=\"200\" restart=\"" + juce::String (c.restart) + "\""
                                    + (c.refusesAfterwards ? " refuseAfterRestart=\"true\"" : ""));

        if (c.refusesAfterwards)
        {
            ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getWindowState().statusIsError; }, restartWithin));
            EXPECT_TRUE (processor->getWindowState().statusText.startsWith ("Bus layout refused by " + bundle.getBundle().getFileNameWithoutExtension()))
                << processor->getWindowState().statusText;
            continue;
        }

        ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getAudioPath().getSnapshot().fadeInRemaining > 0; }, restartWithin));
        EXPECT_TRUE (processor->getAudioPath().isLayoutAccepted());
        processor->getAudioPath().skipFadeIn();
        EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.25f) << "it plays on in its helper";
    }
}

TEST_F (Isolated, WhatTheHelperSaysBeforeTheInstanceListensIsHeardOnceItDoes)
{
    using namespace quarn::hosting;
    using namespace quarn::isolation;

    struct Listener final : HelperSession::Listener
    {
        void helperSaid (HelperSession::Message& message) override
        {
            if (message.type == (std::uint32_t) MessageType::parameterChanged)
                knobTurned = true;
        }

        void helperEnded (const juce::String&) override {}

        std::atomic<bool> knobTurned { false };
    } listener;

    // The same target, the effect, in both builds. It turns its knob well after the helper has
    // answered that it is made, as before that nobody hears it, not even the helper.
    auto& bundle = makeBundle (testkit::configWithParameters ({ "gain" }, "turnLevelTo=\"0.8\" turnLevelAfterMs=\"1000\" turnLevelWithoutEditor=\"true\""),
                               {}, testkit::BuiltTarget::effect);
    // The target is made and turns a knob of its own before anyone listens: as it may between
    // the helper's answer and the instance that takes the session over.
    auto session = testkit::startHelperWithTargetMade (bundle.getBundle());
    ASSERT_NE (session, nullptr);
    juce::Thread::sleep (2500);

    session->setListener (&listener);
    EXPECT_TRUE (testkit::pumpUntil ([&] { return listener.knobTurned.load(); }, 10000));
    session->setListener (nullptr);
}
} // namespace
