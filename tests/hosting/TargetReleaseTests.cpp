/*
 * Ends a target's run in different ways and checks what is kept, what is forgotten and what the
 * host is told. An unload forgets the target, its bindings and its remembered path, while a failed
 * reload keeps state and bindings for the next build. The host must not be left with an open
 * gesture, a stale latency or a sounding note. A replaced instance stays alive until the calls
 * already inside it have returned, which is tested with a target whose label call blocks until a
 * gate opens.
 */
#include "support/LifecycleFixture.h"
#include "state/MarrowickSettings.h"
#include "bundles/Fingerprint.h"

#include "support/StandInTarget.h"
#include "support/TargetState.h"

#include <thread>

namespace
{
using quarn::isInstrumentBuild;
using testkit::Lifecycle;

// Counts what the processor tells the host about parameters, gestures and latency.
struct HostDisplay : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { gestures.add ("end " + juce::String (index)); }

    // One notification can carry both flags, so it may add to both counters.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        parameterInfoChanges += details.parameterInfoChanged ? 1 : 0;
        latencyChanges += details.latencyChanged ? 1 : 0;
    }

    int parameterInfoChanges = 0;
    int latencyChanges = 0;
    juce::StringArray gestures;
};

using TargetRelease = Lifecycle;

TEST_F (TargetRelease, UnloadWithNothingToForgetDoesNothingAtAll)
{
    // Gives the settings file some content first, so that an unload that rewrites or clears it
    // would show up in the comparison.
    quarn::hosting::MarrowickSettings::write ("browseFolder", "/somewhere");
    const auto settingsBefore = quarn::hosting::MarrowickSettings::getSettingsFile().loadFileAsString();

    processor->unload();

    EXPECT_TRUE (observer.calls.isEmpty());
    EXPECT_EQ (quarn::hosting::MarrowickSettings::getSettingsFile().loadFileAsString(), settingsBefore);
}

TEST_F (TargetRelease, UnloadAfterAFailureClearsTheErrorAndForgetsTheTarget)
{
    // The path is remembered first; otherwise the setting would be empty anyway and the check
    // after the unload would prove nothing.
    quarn::hosting::MarrowickSettings::rememberTarget (folder.getChildFile ("Gone.vst3"));
    processor->load (folder.getChildFile ("Gone.vst3"), nullptr, false);
    ASSERT_TRUE (processor->getWindowState().statusIsError);

    processor->unload();

    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
    EXPECT_FALSE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().targetBundle, juce::File());
    EXPECT_TRUE (quarn::hosting::MarrowickSettings::read ("target").isEmpty());
    EXPECT_TRUE (processor->getWatchedBuilds().seen.isEmpty() && processor->getWatchedBuilds().refused.isEmpty());
}

TEST_F (TargetRelease, UnloadWhilePlayingStopsTheTargetAndTellsTheHost)
{
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->load (makeBundle (testkit::configWithParameters ({ "a", "b" }, "latency=\"40\" tail=\"2\" audio=\"dc\"")).getBundle(),
                                  nullptr, false));
    const auto copy = processor->getLoadedCopy();
    // Slots belong to the processor and outlive the target, so this pointer stays valid across the
    // unload. What changes is the parameter it is bound to.
    auto* slot = &processor->getSlot (0);
    ASSERT_NE (slot->boundParameter.load(), nullptr);
    ASSERT_EQ (processor->getLatencySamples(), 40);

    // Added after the load, so that the changes counted are those of the unload alone.
    HostDisplay host;
    processor->addListener (&host);
    observer.calls.clear();
    processor->unload();
    processor->removeListener (&host);

    EXPECT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_FALSE (copy.exists());
    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_GE (host.parameterInfoChanges, 1);
    EXPECT_GE (host.latencyChanges, 1);
    EXPECT_EQ (slot->boundParameter.load(), nullptr);
    // Without a bound parameter the slot falls back to its own name, counted from 1, so index 0 is
    // "Slot 1".
    EXPECT_EQ (slot->getName (100), "Slot 1");
    EXPECT_TRUE (processor->getSlotTargetIds()[0].isEmpty());
    EXPECT_EQ (processor->getWindowState().boundSlotCount, 0);
    EXPECT_EQ (processor->getWindowState().automatableCount, 0);
    EXPECT_EQ (observer.calls, juce::StringArray ({ "aboutToChange", "status", "changed" }));

    EXPECT_EQ (runBlock().getMagnitude (0, 64), isInstrumentBuild ? 0.0f : 0.25f) << "silence or the input, as without a target";
}

// Takes one bundle through three builds at the same path: one that runs, one that refuses the
// layout and one that runs again. Between the last two there is no instance, so the state and the
// bindings have to be held by the processor.
TEST_F (TargetRelease, AFailedReloadKeepsStateAndBindingsForTheNextBuild)
{
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a", "b" }, "text=\"first\""));
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    // The user moves B in the target's own editor, and the slots are saved bound to a, b.
    processor->hostedInstance()->getParameters()[1]->setValueNotifyingHost (0.75f);
    const auto ids = processor->getSlotTargetIds();

    // Rewritten in place, so the path stays the same and it is the reload that meets the new
    // build.
    bundle.rewriteConfig (isInstrumentBuild ? "<testtarget mainOutput=\"0\" mainInput=\"2\"/>"
                                            : "<testtarget mainInput=\"1\" mainOutput=\"1\"/>");
    processor->reload();

    ASSERT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_TRUE (processor->getWindowState().statusText.startsWith ("Bus layout refused by ")) << processor->getWindowState().statusText;
    EXPECT_FALSE (processor->getTargetHost().getWaitingState().isEmpty()) << "the state from just before the reload waits";
    EXPECT_EQ (processor->getSlotTargetIds(), ids);
    EXPECT_EQ (processor->getWindowState().targetBundle, bundle.getBundle());
    EXPECT_EQ (processor->getWatchedBuilds().refused, quarn::hosting::fingerprintOf (bundle.getBundle()));

    // The next build adds a parameter in front: the slots stay on a and b, and the state is back.
    bundle.rewriteConfig (testkit::configWithParameters ({ "x", "a", "b" }, "text=\"second\""));
    // Bindings follow parameter identifiers, not positions. The new order is x, a, b, yet slots 0
    // and 1 stay with a and b and x gets the next free slot, 2. Bound by position, slot 0 would
    // now move x.
    processor->reload();

    ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
    EXPECT_EQ (processor->getSlotTargetIds()[0], ids[0]);
    EXPECT_EQ (processor->getSlotTargetIds()[1], ids[1]);
    EXPECT_EQ (processor->getSlot (2).getName (10), "X");
    EXPECT_NEAR (processor->getSlot (1).getValue(), 0.75f, 1.0e-6f);
    EXPECT_TRUE (processor->getTargetHost().getWaitingState().isEmpty());

    // The instance's state wraps the target's own, so the helper digs that out before the text is
    // read. The new build starts with "second", and finding "first" means that the waiting state
    // was applied after the load.
    juce::MemoryBlock state;
    processor->hostedInstance()->getStateInformation (state);
    const auto targetState = testkit::targetStateInHostState (state);
    ASSERT_NE (targetState, nullptr);
    EXPECT_EQ (targetState->getStringAttribute ("text"), "first") << "the user's state, not the new build's default";
}

// The last argument of failAndUnload decides whether state is kept. With true and no instance
// running, there is no newer state to take, so what already waits must stay and not be replaced by
// nothing. With false, both state and bindings go. Neither call announces a coming swap, as
// nothing was running.
TEST_F (TargetRelease, FailingWithoutKeepingStateForgetsItAndWithoutAnInstanceKeepsWhatWaits)
{
    testkit::restoreProject (*processor, folder.getChildFile ("Gone.vst3"), juce::MemoryBlock ("saved", 5));
    testkit::rememberSlotTarget (*processor, 1, "b");
    observer.calls.clear();

    processor->failAndUnload ({}, "kept", true);
    EXPECT_EQ (processor->getTargetHost().getWaitingState(), juce::MemoryBlock ("saved", 5));
    EXPECT_EQ (processor->getSlotTargetIds()[1], "b");

    processor->failAndUnload ({}, "forgotten", false);
    EXPECT_TRUE (processor->getTargetHost().getWaitingState().isEmpty());
    EXPECT_TRUE (processor->getSlotTargetIds()[1].isEmpty());
    EXPECT_EQ (processor->getWindowState().statusText, "forgotten");
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    EXPECT_EQ (observer.calls, juce::StringArray ({ "status", "changed", "status", "changed" }));
}

// The reload destroys the parameter in the middle of its gesture, so the target can't end it any
// more and the processor has to. Parameter b is the second one and is bound to slot 1, which is
// the index the host sees in both calls.
TEST_F (TargetRelease, AReloadInTheMiddleOfADragEndsTheGestureTheTargetBegan)
{
    ASSERT_TRUE (processor->load (makeBundle (testkit::configWithParameters ({ "a", "b" })).getBundle(), nullptr, false));
    HostDisplay host;
    processor->addListener (&host);

    // The user grabs b in the target's editor, and the build lands before the mouse comes up.
    processor->hostedInstance()->getParameters()[1]->beginChangeGesture();
    processor->reload();
    processor->removeListener (&host);

    EXPECT_EQ (host.gestures, juce::StringArray ({ "begin 1", "end 1" })) << "the host must not stay in touch mode";
}

// A stand-in whose second parameter answers its label only when its gate opens, so that a test
// can hold a host's forwarded call in flight for as long as it likes. Not its text: a slot asks
// for a text with the message thread held, which these tests keep busy themselves.
class GatedTarget : public testkit::StandInTarget
{
public:
    GatedTarget() : StandInTarget (isInstrumentBuild)
    {
        // The gate and the counter are members declared further down, but they are initialised
        // before this body runs, so the parameter can hold references to them.
        addHostedParameter (std::make_unique<Gated> (gate, callsAtTheGate));
    }

    // Manual reset: once signalled it stays open, so later label calls pass straight through.
    juce::WaitableEvent gate { true };
    // Raised on the host's thread and read on the test's, hence atomic.
    std::atomic<int> callsAtTheGate { 0 };

private:
    struct Gated : HostedParameter
    {
        Gated (juce::WaitableEvent& g, std::atomic<int>& calls) : gateToWaitFor (g), callsWaiting (calls) {}

        // Counts the call before it blocks, so the test can tell that it has arrived. The wait has
        // no timeout, so a test has to open the gate before it joins the calling thread.
        juce::String getLabel() const override
        {
            ++callsWaiting;
            gateToWaitFor.wait();
            return "gated";
        }

        float getValue() const override { return 0.0f; }
        void setValue (float) override {}
        float getDefaultValue() const override { return 0.0f; }
        juce::String getName (int) const override { return "Gated"; }
        juce::String getText (float, int) const override { return {}; }
        float getValueForText (const juce::String&) const override { return 0.0f; }
        juce::String getParameterID() const override { return "gated"; }

        juce::WaitableEvent& gateToWaitFor;
        std::atomic<int>& callsWaiting;
    };
};

TEST_F (TargetRelease, AnOldTargetGoesOnceItsOwnCallsEndWhateverTheRunningOneIsAsked)
{
    auto* slot = &processor->getSlot (1); // relays the gated parameter
    // Plain pointers, since the processor takes ownership on loading. The first one may be used
    // for as long as its blocked call keeps that target alive, which means up to the opening of
    // its gate.
    std::vector<GatedTarget*> targets;

    const auto loadGated = [&]
    {
        auto target = std::make_unique<GatedTarget>();
        targets.push_back (target.get());
        ASSERT_TRUE (processor->loadInstance (std::move (target)));
    };

    // Returns once the call has reached the running target, and so is counted on its instance.
    const auto hostAsksForALabel = [&]
    {
        auto& asked = *dynamic_cast<GatedTarget*> (processor->hostedInstance());
        // Read before the thread starts; read later, it could already include the new call and the
        // loop below would wait for ever.
        const auto before = asked.callsAtTheGate.load();
        std::thread host ([slot] { slot->getLabel(); });

        while (asked.callsAtTheGate.load() == before)
            std::this_thread::yield();

        return host;
    };

    loadGated();
    auto firstCall = hostAsksForALabel(); // in flight on the first target

    loadGated();
    EXPECT_EQ (processor->getTargetHost().getRetiringCount(), 1) << "the first target waits for the call it is in";

    auto secondCall = hostAsksForALabel(); // in flight on the running target
    targets[0]->gate.signal();
    firstCall.join();

    // The second call is still blocked here, so the count can reach 0 only if calls are counted
    // for each instance separately. This has to stay an EXPECT: an ASSERT would leave the test
    // with a joinable thread, and destroying one ends the program.
    EXPECT_TRUE (testkit::pumpUntil ([this] { return processor->getTargetHost().getRetiringCount() == 0; }, 3000))
        << "a call to the running target must not hold up an old one";

    // The gate is opened before the join, which would otherwise wait for a call that can't return.
    targets[1]->gate.signal();
    secondCall.join();
}

//==============================================================================
#if MARROWICK_INSTRUMENT
// A target that echoes a note-on leaves it sounding on the host's side; whatever ends its run,
// the host must hear the note-off on the next block of any kind.
class NotesLeftSounding : public Lifecycle
{
public:
    // The block's MIDI buffer is both input and output, so the single event left in it afterwards
    // is the target's echo. That confirms that the host has a note sounding before a test ends the
    // run.
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->prepareToPlay (48000.0, 64);
        ASSERT_TRUE (processor->load (makeBundle ("<testtarget midiOut=\"echo\"/>").getBundle(), nullptr, false));
        processor->processBlock (buffer, heldNote);
        ASSERT_EQ (heldNote.getNumEvents(), 1);
    }

    // Sends an empty MIDI buffer, so a note-off for note 64 can't be the echo of an input and has
    // to be made by the processor.
    bool nextBlockReleasesTheNote (bool bypassed)
    {
        juce::MidiBuffer midi;
        bypassed ? processor->processBlockBypassed (buffer, midi) : processor->processBlock (buffer, midi);

        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOff() && metadata.getMessage().getNoteNumber() == 64)
                return true;

        return false;
    }

    juce::AudioBuffer<float> buffer { 2, 64 };
    juce::MidiBuffer heldNote = [] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 0); return m; }();
};

// The second block must be free of the note-off: the pending release is used up by the first.
TEST_F (NotesLeftSounding, AreReleasedByTheFirstBlockAfterAnUnload)
{
    processor->unload();
    EXPECT_TRUE (nextBlockReleasesTheNote (false));
    EXPECT_FALSE (nextBlockReleasesTheNote (false)) << "once";
}

TEST_F (NotesLeftSounding, AreReleasedByABypassedBlockAfterAReload)
{
    processor->reload();
    EXPECT_TRUE (nextBlockReleasesTheNote (true));
}

// Nothing ends the target's run here; going into bypass is enough, since a bypassed target can't
// be relied on to end its own notes.
TEST_F (NotesLeftSounding, AreReleasedByABypassedBlock)
{
    EXPECT_TRUE (nextBlockReleasesTheNote (true));
}

// The rate and block size are the same as before, and the note still has to be released: preparing
// again must not drop the record of what is sounding.
TEST_F (NotesLeftSounding, AreReleasedAfterTheHostPreparesAgain)
{
    processor->prepareToPlay (48000.0, 64);
    EXPECT_TRUE (nextBlockReleasesTheNote (false));
}
#endif
} // namespace
