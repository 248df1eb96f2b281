// The shipped bundles from outside: loaded through the framework's VST3 hosting as a DAW loads
// them, given a test plug-in through their own state chunk, driven with host blocks, host
// automation, MIDI, the host's bypass and the host's save and restore.

#include "HostedMarrowick.h"
#include "support/TargetState.h"

namespace
{
using testkit::BuiltTarget;
using testkit::HostedMarrowick;

// The parameter is true for the instrument build and false for the effect, so each test here runs
// once for either. Targets are kept in the fixture, which outlives the HostedMarrowick that a test
// body creates.
class EndToEnd : public ::testing::TestWithParam<bool>
{
public:
    bool instrument() const { return GetParam(); }

    // The reference stays good when more targets are made, since the vector holds pointers and
    // only those move when it grows.
    testkit::TestBundle& makeTarget (const juce::String& config, const juce::String& name = "Target")
    {
        bundles.push_back (std::make_unique<testkit::TestBundle> (instrument() ? BuiltTarget::instrument : BuiltTarget::effect,
                                                                  folder.getFolder(), config, name));
        return *bundles.back();
    }

    // `extra` lands among the root element's attributes. The output level follows the gain
    // parameter, so tests wait for its default, 0.25, to know that the target is running.
    static juce::String levelConfig (const juce::String& extra = {})
    {
        return "<testtarget audio=\"parameter\" " + extra + "><parameter id=\"gain\" name=\"Gain\" default=\"0.25\"/></testtarget>";
    }

    void TearDown() override
    {
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support").deleteRecursively();
    }

    // Declared before the bundles so that it is destroyed after them: they are made inside this
    // folder.
    testkit::TemporaryFolder folder;
    std::vector<std::unique_ptr<testkit::TestBundle>> bundles;
};

TEST_P (EndToEnd, ATargetGivenThroughTheChunkSoundsAsItDoesOnItsOwn)
{
    HostedMarrowick marrowick (instrument());
    ASSERT_TRUE (marrowick.isLoaded()) << marrowick.hosted.error;
    const auto& target = makeTarget ("<testtarget audio=\"dc\" dcLevel=\"0.375\"/>");

    marrowick.restore (HostedMarrowick::chunkFor (target.getBundle()));
    ASSERT_TRUE (marrowick.runUntilLevel (0.375f)) << "the target never came through";

    // The same target hosted directly gives what Marrowick gives once its fade-in is over.
    auto direct = testkit::loadPlugin (target.getBundle(), 48000.0, 64);
    ASSERT_NE (direct.instance, nullptr) << direct.error;
    direct.instance->prepareToPlay (48000.0, 64);
    // Channel 1 is compared below, so two channels are needed even where the target has fewer
    // inputs, as an instrument may.
    juce::AudioBuffer<float> alone (juce::jmax (2, direct.instance->getTotalNumInputChannels()), 64);
    alone.clear();
    juce::MidiBuffer midi;
    direct.instance->processBlock (alone, midi);
    // The second channel in the middle of a block is compared; 0.375 has an exact float value, so
    // rounding plays no part.
    EXPECT_FLOAT_EQ (marrowick.runBlock().getSample (1, 30), alone.getSample (1, 30));
    direct.instance->releaseResources();
}

// The parameter is moved off its default before the rebuild. A new build that started afresh would
// sound at 0.25, so hearing 0.7 after the swap means that the state was carried over.
TEST_P (EndToEnd, ARebuildIsReloadedWithTheTargetsStateKept)
{
    HostedMarrowick marrowick (instrument());
    auto& target = makeTarget (levelConfig());
    marrowick.restore (HostedMarrowick::chunkFor (target.getBundle()));
    ASSERT_TRUE (marrowick.runUntilLevel (0.25f));
    marrowick.settle();

    marrowick.plugin().getParameters()[0]->setValueNotifyingHost (0.7f); // host automation of slot 1
    ASSERT_TRUE (marrowick.runUntilLevel (0.7f));
    const auto copyBefore = testkit::copiesInHotreload();
    ASSERT_EQ (copyBefore.size(), 1);

    // Only the text differs; the gain's default is still 0.25, so the new build cannot reach 0.7
    // by itself.
    target.rewriteConfig (levelConfig ("text=\"next build\""));

    ASSERT_TRUE (marrowick.runUntil ([&] (const juce::AudioBuffer<float>&)
    {
        const auto copies = testkit::copiesInHotreload();
        // Both conditions matter: a changed list alone could still hold the old copy beside the
        // new one, and a single copy could still be the old one.
        return copies.size() == 1 && copies != copyBefore;
    })) << "the new build was never picked up";

    EXPECT_TRUE (marrowick.runUntilLevel (0.7f)) << "the target's parameter state came across";
}

// The first host is gone before the second is made, so `saved` is the only thing handed from one
// to the other. The level is set to 0.6 because the default of 0.25 would prove nothing about the
// target's state.
TEST_P (EndToEnd, TheHostsSaveAndRestoreBringBackEverything)
{
    const auto& target = makeTarget (levelConfig());
    juce::MemoryBlock saved;

    {
        HostedMarrowick marrowick (instrument());
        auto chunk = HostedMarrowick::chunkFor (target.getBundle());
        chunk.setAttribute ("auto", "0");
        chunk.setAttribute ("accentHue", "0.3");
        marrowick.restore (chunk);
        ASSERT_TRUE (marrowick.runUntilLevel (0.25f));
        marrowick.settle();
        marrowick.plugin().getParameters()[0]->setValueNotifyingHost (0.6f);
        ASSERT_TRUE (marrowick.runUntilLevel (0.6f));
        saved = marrowick.save();
    }

    HostedMarrowick reopened (instrument());
    reopened.restore (saved);
    ASSERT_TRUE (reopened.runUntilLevel (0.6f)) << "target and its state are back";

    const auto chunk = reopened.savedChunk();
    ASSERT_NE (chunk, nullptr);
    EXPECT_EQ (chunk->getStringAttribute ("bundle"), target.getBundle().getFullPathName());
    EXPECT_EQ (chunk->getStringAttribute ("auto"), "0");
    // Compared with a tolerance, as 0.3 has no exact binary value and may pass through a float or
    // text on its way.
    EXPECT_NEAR (chunk->getDoubleAttribute ("accentHue"), 0.3, 1.0e-6);
    ASSERT_NE (chunk->getChildByName ("Slots"), nullptr);
    ASSERT_NE (chunk->getChildByName ("Slots")->getChildElement (0), nullptr);
    // The chunk counts slots from 0 while the test's messages count from 1, so index 0 is slot 1.
    EXPECT_EQ (chunk->getChildByName ("Slots")->getChildElement (0)->getStringAttribute ("index"), "0");
    EXPECT_EQ (reopened.plugin().getParameters()[0]->getName (20), "Gain") << "slot 1 shows the target's parameter";
}

// Hears begin and end of gestures and the last value of one host-side parameter.
struct HostParameterWatch : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so the parameter has to outlive the watch.
    explicit HostParameterWatch (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostParameterWatch() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override { last = newValue; }
    // Picks one of the two counters and adds to it. The fields are atomic because parameter
    // callbacks may arrive on another thread than the one that reads them.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    // Starts outside the 0 to 1 range of parameter values, so it cannot be taken for one that was
    // heard.
    std::atomic<float> last { -1.0f };
    std::atomic<int> begins { 0 }, ends { 0 };
};

TEST_P (EndToEnd, SlotsCarryHostAutomationInAndTheTargetsOwnMovesOut)
{
    HostedMarrowick marrowick (instrument());
    // A user turns the target's knob to 0.9 in its editor, shown in Marrowick's window.
    const auto& target = makeTarget (levelConfig ("editorSize=\"300x200\" turnLevelTo=\"0.9\" turnLevelAfterMs=\"1500\""));
    auto& slot1 = *marrowick.plugin().getParameters()[0];
    marrowick.restore (HostedMarrowick::chunkFor (target.getBundle()));
    ASSERT_TRUE (marrowick.runUntilLevel (0.25f));
    marrowick.settle();

    slot1.setValueNotifyingHost (0.6f);
    ASSERT_TRUE (marrowick.runUntilLevel (0.6f)) << "host automation reaches the target";

    // Registered only after the host's own move to 0.6, so that move is not heard here and cannot
    // be counted as the target's.
    const HostParameterWatch watch (slot1);
    std::unique_ptr<juce::AudioProcessorEditor> window (marrowick.plugin().createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->setVisible (true);

    EXPECT_TRUE (marrowick.runUntilLevel (0.9f, 10000)) << "the turn reaches the target's sound";
    EXPECT_TRUE (testkit::pumpUntil ([&] { return std::abs (watch.last - 0.9f) < 1.0e-4f; }, 5000)) << "the host hears it on slot 1";
    // Waits for the end of the gesture first; its begin comes before it, so one plain check of
    // `begins` is then enough.
    EXPECT_TRUE (testkit::pumpUntil ([&] { return watch.ends.load() >= 1; }, 5000));
    EXPECT_GE (watch.begins.load(), 1) << "with the gesture around it";
    // JUCE requires an editor to be deleted before its processor.
    window.reset();
}

// Each build is offered both bundles in turn, its own kind and the other, on the same instance.
TEST_P (EndToEnd, OurOwnBundlesAreNeverHosted)
{
    HostedMarrowick marrowick (instrument());

    for (const auto ownBuild : { true, false })
    {
        marrowick.restore (HostedMarrowick::chunkFor (HostedMarrowick::bundleOf (ownBuild)));

        // Refused, the bundle is forgotten: the next save no longer names it.
        ASSERT_TRUE (testkit::pumpUntil ([&]
        {
            // The refusal need not be immediate, so each round runs a block and saves again. A
            // missing chunk counts as not yet.
            marrowick.runBlock();
            const auto chunk = marrowick.savedChunk();
            return chunk != nullptr && chunk->getStringAttribute ("bundle").isEmpty();
        }, 10000));

        EXPECT_TRUE (testkit::copiesInHotreload().isEmpty()) << "never copied";
    }
}

INSTANTIATE_TEST_SUITE_P (Builds, EndToEnd, ::testing::Values (true, false),
                          testkit::nameOfBuild);

//==============================================================================
TEST (EndToEndInstrument, MidiGoesBothWaysAndASwapReleasesTheOldTargetsNotes)
{
    testkit::TemporaryFolder folder;
    // No dcLevel is given here; the level waited for below, 0.5, is what the target puts out
    // without one.
    testkit::TestBundle target (BuiltTarget::instrument, folder.getFolder(), "<testtarget midiOut=\"echo\" audio=\"dc\"/>", "Keys");
    HostedMarrowick marrowick (true);
    marrowick.restore (HostedMarrowick::chunkFor (target.getBundle()));
    ASSERT_TRUE (marrowick.runUntilLevel (0.5f));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
    // The buffer is passed by pointer and read again afterwards, so the same one serves for the
    // events in both directions.
    marrowick.runBlock (0.0f, &midi);

    // By JUCE's defaults a note-on with velocity 0 counts as a note-off, so a release is found in
    // either form.
    const auto hasNote = [] (const juce::MidiBuffer& m, bool on, int note)
    {
        for (const auto metadata : m)
            if ((on ? metadata.getMessage().isNoteOn() : metadata.getMessage().isNoteOff()) && metadata.getMessage().getNoteNumber() == note)
                return true;

        return false;
    };

    EXPECT_TRUE (hasNote (midi, true, 60)) << "the target's echo comes back to the host";

    // A rebuild swaps the target while its note still sounds on the host's side.
    const auto copyBefore = testkit::copiesInHotreload();
    target.rewriteConfig ("<testtarget midiOut=\"echo\" audio=\"dc\" text=\"rebuilt\"/>");
    // The host never sends a note-off for note 60, so one that comes out belongs to the swap. It
    // shows up in a single block, perhaps in another round than the changed copy, hence a flag
    // that stays set.
    bool released = false;

    EXPECT_TRUE (testkit::pumpUntil ([&]
    {
        // A new, empty buffer each round: no events go in, and a note-off found in it was sent in
        // this block.
        juce::MidiBuffer out;
        marrowick.runBlock (0.0f, &out);
        released = released || hasNote (out, false, 60);
        return released && testkit::copiesInHotreload() != copyBefore;
    }, 10000));
    // Checked by itself so that a timeout above also tells whether the note-off or the new copy
    // was missing.
    EXPECT_TRUE (released);
    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support").deleteRecursively();
}

TEST (EndToEndAudio, BypassIsTheInputDelayedByTheReportedLatency)
{
    testkit::TemporaryFolder folder;
    testkit::TestBundle target (BuiltTarget::effect, folder.getFolder(), "<testtarget latency=\"100\"/>", "Delayed");
    HostedMarrowick marrowick (false);
    marrowick.restore (HostedMarrowick::chunkFor (target.getBundle()));
    ASSERT_TRUE (testkit::pumpUntil ([&] { marrowick.runBlock(); return marrowick.plugin().getLatencySamples() == 100; }, 10000))
        << "the host hears of the target's latency";

    // A ramp runs through, first processed, then bypassed by the host's own bypass switch.
    auto* bypass = marrowick.plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Sample n holds the value n throughout the run, so an output value tells when it came in. The
    // 20 blocks reach 1279, which a float holds exactly.
    float next = 0.0f;
    std::vector<float> in, out;

    for (int block = 0; block < 20; ++block)
    {
        // The switch falls at sample 640, between two blocks, with the ramp running on across it.
        if (block == 10)
            bypass->setValueNotifyingHost (1.0f);

        juce::AudioBuffer<float> buffer (marrowick.channels, 64);
        buffer.clear();

        for (int i = 0; i < 64; ++i, next += 1.0f)
        {
            buffer.setSample (0, i, next);
            in.push_back (next);
        }

        juce::MidiBuffer midi;
        marrowick.plugin().processBlock (buffer, midi);

        for (int i = 0; i < 64; ++i)
            out.push_back (buffer.getSample (0, i));
    }

    // From the first bypassed block on, each sample is the one that came in 100 samples before.
    for (size_t i = 10 * 64; i < out.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], in[i - 100]) << "sample " << i;

    bypass->setValueNotifyingHost (0.0f);
    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support").deleteRecursively();
}
} // namespace
