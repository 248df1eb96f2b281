// Blocks and targets a well-behaved host would never produce: each must give a defined output
// and never read or write outside a buffer. The sanitizer build runs these too.

#include "support/MidiEvents.h"
#include "support/FilledBuffer.h"
#include "support/RunningTarget.h"
#include "support/StandInTarget.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace midi_events;
using quarn::isInstrumentBuild;
using testkit::filled;
using testkit::RunningTarget;

bool allSamplesEqual (const juce::AudioBuffer<float>& buffer, float value)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != value)
                return false;

    return true;
}

TEST (BadInput, BlocksWithoutChannelsOrSamples)
{
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\" midiOut=\"echo\"/>");
    ASSERT_RUNNING (running);
    auto& processor = running.processor;

    {
        SCOPED_TRACE ("no channels");
        juce::AudioBuffer<float> buffer (0, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
        processor.processBlock (buffer, midi);

        // The instrument's target still runs on its own block and echoes the note it was sent;
        // the effect's target has no channels to run on, so the block passes through.
        EXPECT_EQ (midi.getNumEvents(), 1);
        EXPECT_EQ (processor.getAudioPath().getSnapshot().heldNotes[0].contains (60), isInstrumentBuild);
        EXPECT_EQ (processor.getAudioPath().getSnapshot().fadeInRemaining, 480 - 64) << "a processed block advances the fade";

        processor.processBlockBypassed (buffer, midi);
    }

    {
        SCOPED_TRACE ("no samples");
        juce::AudioBuffer<float> buffer (isInstrumentBuild ? 2 : 4, 0);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        processor.processBlockBypassed (buffer, midi);

        EXPECT_EQ (processor.getAudioPath().getSnapshot().fadeInRemaining, 480 - 64);
    }
}

TEST (BadInput, BlockWithFewerChannelsThanTheLayout)
{
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\" sidechain=\"2\"/>");
    ASSERT_RUNNING (running);
    running.processor.getAudioPath().skipFadeIn();

    auto buffer = filled (1, 64, 0.25f);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    // The instrument folds its target's stereo output into the one channel. The effect's target
    // needs channels the block does not have, so it is left out and the input passes through.
    EXPECT_TRUE (allSamplesEqual (buffer, isInstrumentBuild ? 0.5f : 0.25f));
}

TEST (BadInput, TargetsWithoutAMainInputOrOutputBus)
{
    struct Case
    {
        const char* what;
        const char* config;
        bool loads;
        float output; // for an input of 0.25 on every channel
    };

    // The effect build refuses both, and its input passes through; the instrument build runs
    // a target without input (its usual shape) but refuses one with nothing to play.
    const Case cases[] = {
        { "no input bus", "<testtarget audio=\"dc\" dcLevel=\"0.5\" mainInput=\"0\"/>", isInstrumentBuild, isInstrumentBuild ? 0.5f : 0.25f },
        { "no output bus", "<testtarget mainOutput=\"0\" mainInput=\"2\"/>", false, isInstrumentBuild ? 0.0f : 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RunningTarget running (c.config);
        EXPECT_EQ (running.isRunning(), c.loads);
        EXPECT_EQ (running.processor.getWindowState().statusText.startsWith ("Bus layout refused by "), ! c.loads) << running.processor.getWindowState().statusText;
        running.processor.getAudioPath().skipFadeIn();

        auto buffer = filled (isInstrumentBuild ? 2 : 4, 64, 0.25f);
        juce::MidiBuffer midi;
        running.processor.processBlock (buffer, midi);

        EXPECT_FLOAT_EQ (buffer.getSample (0, 10), c.output);
        EXPECT_FLOAT_EQ (buffer.getSample (1, 10), c.output);
    }
}

//==============================================================================
#if MARROWICK_INSTRUMENT
/** Echoes its MIDI and remembers exactly what it was given. */
class MidiRecordingTarget : public testkit::StandInTarget
{
public:
    MidiRecordingTarget() : StandInTarget (true) {}

    using StandInTarget::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        received = eventsOf (midi);
        StandInTarget::processBlock (buffer, midi);
    }

    Events received;
};

const Events oddEvents {
    raw ({ 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 }).at (1), // SysEx
    raw ({ 0xf8 }).at (2),                               // clock
    raw ({ 0xf2, 0x10, 0x20 }).at (3),                   // song position
    raw ({ 0x9f }).at (4),                               // a note-on cut down to its status byte
    raw ({ 0x9e, 0x40 }).at (5),                         // a note-on without its velocity
};

TEST (InstrumentBadInput, SystemAndOddLengthEventsPassThroughUntouchedAndUntracked)
{
    auto target = std::make_unique<MidiRecordingTarget>();
    auto& recorder = *target;
    RunningTarget running (std::move (target), 48000.0, 256);
    ASSERT_RUNNING (running);
    auto& processor = running.processor;
    auto buffer = filled (2, 64, 0.0f);

    // A note released during bypass puts catch-up events ahead of the next block's own.
    auto midi = midiOf ({ noteOn (0, 60, 100) });
    processor.processBlock (buffer, midi);
    midi = midiOf ({ noteOff (0, 60).at (8) });
    processor.processBlockBypassed (buffer, midi);

    midi = midiOf (oddEvents);
    processor.processBlock (buffer, midi);

    Events expected { noteOff (0, 60) };
    expected.insert (expected.end(), oddEvents.begin(), oddEvents.end());
    EXPECT_EQ (recorder.received, expected);
    EXPECT_EQ (eventsOf (midi), expected) << "what the target sends back reaches the host unchanged";

    for (const auto& held : processor.getAudioPath().getSnapshot().heldNotes)
        EXPECT_TRUE (held.isEmpty());
}

TEST (InstrumentBadInput, SysExCrossesTheHostingBoundaryBothWays)
{
    RunningTarget running ("<testtarget midiOut=\"echo\"/>");
    ASSERT_RUNNING (running);

    // VST3 carries SysEx as data events and has no place for the other system messages.
    const auto sysEx = oddEvents.front();
    auto buffer = filled (2, 64, 0.0f);
    auto midi = midiOf ({ sysEx, raw ({ 0xf8 }).at (2), noteOn (0, 62, 90).at (6) });
    running.processor.processBlock (buffer, midi);

    const auto returned = eventsOf (midi);
    EXPECT_NE (std::find (returned.begin(), returned.end(), sysEx), returned.end());
    EXPECT_NE (std::find (returned.begin(), returned.end(), noteOn (0, 62, 90).at (6)), returned.end());
    EXPECT_TRUE (running.processor.getAudioPath().getSnapshot().heldNotes[0].contains (62));
}

TEST (InstrumentBadInput, TargetInputTakesTheHostsMainInputFolded)
{
    // A mono target input hears the average of the host's stereo input; passed straight
    // through, it comes back on the first channel only.
    RunningTarget running ("<testtarget mainInput=\"1\" acceptMainInput=\"1\"/>");
    ASSERT_RUNNING (running);
    running.processor.getAudioPath().skipFadeIn();

    auto buffer = filled (2, 64, 0.2f);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.6f, 64);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 20), 0.4f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 20), 0.0f);
}

TEST (InstrumentBadInput, ExtraHostChannelsAreSilenced)
{
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\"/>");
    ASSERT_RUNNING (running);
    running.processor.getAudioPath().skipFadeIn();

    auto buffer = filled (6, 64, 0.25f);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), 0.5f);

    for (int channel = 2; channel < 6; ++channel)
        EXPECT_EQ (buffer.getMagnitude (channel, 0, 64), 0.0f) << "channel " << channel;
}
#else
//==============================================================================
TEST (EffectBadInput, BlockLongerThanPreparedPassesThrough)
{
    // A target sizes its buffers for the block size it was prepared with, so it is not called.
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\" latency=\"32\"/>", 48000.0, 64);
    ASSERT_RUNNING (running);
    running.processor.getAudioPath().skipFadeIn();

    auto buffer = filled (4, 256, 0.25f);
    juce::MidiBuffer midi;
    running.processor.processBlockBypassed (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 255), 0.25f) << "the delay line wraps within its length";

    buffer = filled (4, 256, 0.25f);
    running.processor.processBlock (buffer, midi);
    EXPECT_TRUE (allSamplesEqual (buffer, 0.25f));

    buffer = filled (4, 64, 0.25f);
    running.processor.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), 0.5f) << "the next block of a prepared size is processed";
}
#endif
} // namespace
