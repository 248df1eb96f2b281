#include "support/FilledBuffer.h"
#include "support/RunningTarget.h"
#include "support/StandInTarget.h"

#include <gtest/gtest.h>

namespace
{
using quarn::isInstrumentBuild;
using testkit::filled;
using testkit::RunningTarget;

constexpr int hostChannels = isInstrumentBuild ? 2 : 4; // the effect build adds its side-chain

// Follows the fade past its end: ten milliseconds at 48000 Hz are 480 samples, and the eight
// blocks of 64 make 512.
TEST (AudioPath, FadeInRisesLinearlyOverTenMillisecondsAfterASwap)
{
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\"/>", 48000.0, 256);
    ASSERT_RUNNING (running);
    ASSERT_EQ (running.processor.getAudioPath().getSnapshot().fadeInLength, 480);

    auto buffer = filled (hostChannels, 64, 0.0f);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    // A 64-sample block covers the first 64 of the 480 fade samples.
    for (int i : { 0, 1, 32, 63 })
        EXPECT_NEAR (buffer.getSample (0, i), 0.5f * (float) i / 480.0f, 1.0e-5f) << "sample " << i;

    // 480 - 64 = 416: the counter falls by the length of the block.
    EXPECT_EQ (running.processor.getAudioPath().getSnapshot().fadeInRemaining, 416);

    // Seven more blocks bring 448 samples for the 416 that remain. The fade ends 32 samples into
    // the last one, so its sample 63 lies past the ramp.
    for (int block = 0; block < 7; ++block)
    {
        buffer = filled (hostChannels, 64, 0.0f);
        running.processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (running.processor.getAudioPath().getSnapshot().fadeInRemaining, 0);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), 0.5f) << "full level once the fade is over";
}

// The target cannot be used while a swap is in progress. The instrument build then gives silence
// and drops the MIDI; the effect build lets both through.
TEST (AudioPath, BusyLockGivesSilenceOrPassThroughAndNeverWaits)
{
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\"/>");
    ASSERT_RUNNING (running);

    auto buffer = filled (hostChannels, 64, 0.25f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);

    {
        // The inner scope keeps the swap open for exactly this one processBlock call.
        const quarn::hosting::AudioPath::SwapInProgress swapInProgress (running.processor.getAudioPath());
        running.processor.processBlock (buffer, midi);
    }

    // This form of getMagnitude takes the peak over all channels, side-chain included.
    EXPECT_EQ (buffer.getMagnitude (0, 64), isInstrumentBuild ? 0.0f : 0.25f);
    EXPECT_EQ (midi.isEmpty(), isInstrumentBuild);
    EXPECT_EQ (running.processor.getAudioPath().getSnapshot().fadeInRemaining, 480) << "no fade step without the target";
}

TEST (AudioPath, RefusedLayoutSkipsTheTarget)
{
    auto standIn = std::make_unique<testkit::StandInTarget> (isInstrumentBuild);
    auto& target = *standIn;
    target.getParameters()[0]->setValue (0.5f);
    RunningTarget running (std::move (standIn), 48000.0, 256);
    ASSERT_RUNNING (running);

    // Set only once the target is running, so that loading is not what fails. The next
    // prepareToPlay asks again and meets the refusal.
    target.refusesLayouts = true; // as a target restarted with other buses may
    running.processor.prepareToPlay (48000.0, 256);
    // Without a refusal the target would take part in the block, and the level below would prove
    // nothing.
    ASSERT_FALSE (running.processor.getAudioPath().isLayoutAccepted());

    auto buffer = filled (hostChannels, 64, 0.25f);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), isInstrumentBuild ? 0.0f : 0.25f);
}

TEST (AudioPath, PrepareReportsTheTargetsLatencyAndTail)
{
    // The target declares both values itself, and the processor has to report them as its own.
    RunningTarget running ("<testtarget latency=\"100\" tail=\"1.5\"/>");
    ASSERT_RUNNING (running);

    running.processor.prepareToPlay (44100.0, 128);

    EXPECT_EQ (running.processor.getLatencySamples(), 100);
    EXPECT_DOUBLE_EQ (running.processor.getTailLengthSeconds(), 1.5);
    EXPECT_TRUE (running.processor.getAudioPath().isLayoutAccepted());
}

TEST (AudioPath, PrepareWithoutATargetReportsNoLatency)
{
    MarrowickProcessor processor;
    // A latency of 256 is put in first, so the zero below must come from prepareToPlay and not
    // from a starting value.
    processor.getAudioPath().reportLatency (256);

    processor.prepareToPlay (48000.0, 256);

    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (AudioPath, HostValuesReachTheTargetOnlyWhenTheyChangedIt)
{
    RunningTarget running ("<testtarget><parameter id=\"a\" name=\"A\" default=\"0.5\"/></testtarget>");
    ASSERT_RUNNING (running);
    // The target's own parameter is read below, because the slot alone would not show whether the
    // value arrived.
    auto* target = running.processor.hostedInstance()->getParameters()[0];

    // Setting a slot marks it pending. The next block hands the value to the bound parameter and
    // clears the mark.
    running.processor.getSlot (0).setValue (0.8f);
    auto buffer = filled (hostChannels, 32, 0.0f);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    EXPECT_NEAR (target->getValue(), 0.8f, 1.0e-6f);
    EXPECT_FALSE (running.processor.getSlot (0).pending.load());

    // A pending slot without a binding is dropped quietly.
    running.processor.getSlot (5).setValue (0.3f);
    // The target declares one parameter, so slot 5 leads to none. Its mark must be cleared all the
    // same, or it would stay pending from block to block.
    running.processor.processBlock (buffer, midi);
    EXPECT_FALSE (running.processor.getSlot (5).pending.load());
}

//==============================================================================
#if MARROWICK_INSTRUMENT
TEST (InstrumentPath, MapsTheTargetsOutputOntoTheHostsChannels)
{
    struct Case
    {
        // Names the case in failure messages, through SCOPED_TRACE.
        const char* what;
        const char* config;
        juce::AudioChannelSet hostOutput;
        // The levels expected on host channels 0 and 1.
        float left, right;
    };

    const Case cases[] = {
        { "stereo target, stereo host", "<testtarget audio=\"dc\" dcLevel=\"0.5\"/>", juce::AudioChannelSet::stereo(), 0.5f, 0.5f },
        { "mono target feeds both host channels", "<testtarget audio=\"dc\" dcLevel=\"0.5\" mainOutput=\"1\" acceptMainOutput=\"1\"/>",
          juce::AudioChannelSet::stereo(), 0.5f, 0.5f },
        { "eight-channel target, first two mapped", "<testtarget audio=\"dc\" dcLevel=\"0.5\" mainOutput=\"8\" acceptMainOutput=\"8\"/>",
          juce::AudioChannelSet::stereo(), 0.5f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RunningTarget running (c.config);
        ASSERT_RUNNING (running);
        // Without this, sample 10 would still be in the fade, at 0.5 * 10 / 480 or about 0.01.
        running.processor.getAudioPath().skipFadeIn();

        auto buffer = filled (2, 64, 0.0f);
        juce::MidiBuffer midi;
        running.processor.processBlock (buffer, midi);

        EXPECT_FLOAT_EQ (buffer.getSample (0, 10), c.left);
        EXPECT_FLOAT_EQ (buffer.getSample (1, 10), c.right);
    }
}

TEST (InstrumentPath, BlockLongerThanPreparedIsSilentAndSkipsTheTarget)
{
    // Prepared for 64 samples, so the block of 65 below is one too long. A target that ran would
    // write 0.5 and echo the note; silence and an empty MIDI buffer show that it was skipped.
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\" midiOut=\"echo\"/>", 48000.0, 64);
    ASSERT_RUNNING (running);
    running.processor.getAudioPath().skipFadeIn();

    auto buffer = filled (2, 65, 0.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    running.processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 65), 0.0f);
    EXPECT_TRUE (midi.isEmpty()) << "MIDI to and from the target is dropped";
}

TEST (InstrumentPath, MidiGoesThroughTheTargetBothWays)
{
    RunningTarget running ("<testtarget midiOut=\"echo\"/>");
    ASSERT_RUNNING (running);

    auto buffer = filled (2, 64, 0.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 7);
    running.processor.processBlock (buffer, midi);

    ASSERT_EQ (midi.getNumEvents(), 1);
    // The iterator gives a view into the buffer's data, so midi must stay unchanged while event is
    // in use.
    const auto event = *midi.begin();
    EXPECT_EQ (event.samplePosition, 7);
    EXPECT_TRUE (event.getMessage().isNoteOn());
    // MIDI channel 1 has index 0 here. The note went out to the host with no note-off, so the path
    // keeps it as held, which is what a later swap needs to release it.
    EXPECT_TRUE (running.processor.getAudioPath().getSnapshot().heldNotes[0].contains (60));
}

TEST (InstrumentPath, ASwapReleasesTheNotesTheTargetLeftSounding)
{
    RunningTarget running ("<testtarget midiOut=\"echo\"/>");
    ASSERT_RUNNING (running);

    auto buffer = filled (2, 64, 0.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 0);
    running.processor.processBlock (buffer, midi);

    // The next build comes in while the target's note still sounds on the host's side.
    running.processor.reload();
    ASSERT_RUNNING (running);

    // Removes the echo of note 64 left by the last block, which would otherwise go in again as
    // input.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, 0.5f), 0);
    running.processor.processBlock (buffer, midi);

    // One note-off for note 64 and the echo of note 67. Both belong to the start of the block, so
    // their order in the buffer decides which the host gets first.
    ASSERT_EQ (midi.getNumEvents(), 2);
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isNoteOff());
    EXPECT_EQ ((*it).getMessage().getNoteNumber(), 64);
    EXPECT_EQ ((*it).samplePosition, 0);
    ++it;
    EXPECT_TRUE ((*it).getMessage().isNoteOn()) << "the block's own events come after the note-offs";
}

TEST (InstrumentPath, NoteReleasedDuringBypassReachesTheTargetFirstAfterwards)
{
    RunningTarget running ("<testtarget midiOut=\"echo\"/>");
    ASSERT_RUNNING (running);
    auto buffer = filled (2, 64, 0.0f);
    juce::MidiBuffer midi;

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    running.processor.processBlock (buffer, midi);

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
    // The target does not run during bypass, so the path has to remember this note-off until the
    // next ordinary block.
    running.processor.processBlockBypassed (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.5f), 0);
    running.processor.processBlock (buffer, midi);

    // The echo shows what the target got: the missed note-off first, then the block's note.
    ASSERT_EQ (midi.getNumEvents(), 2);
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isNoteOff());
    EXPECT_EQ ((*it).getMessage().getNoteNumber(), 60);
    ++it;
    EXPECT_EQ ((*it).getMessage().getNoteNumber(), 62);
}

#else
//==============================================================================
TEST (EffectPath, BypassIsTheInputDelayedByTheLatencyAcrossItsStart)
{
    // The host compensates for the reported 100 samples, so bypass must be late by the same
    // amount. The ordinary blocks have to feed the delay too, because the first bypassed output is
    // input from before the switch.
    RunningTarget running ("<testtarget latency=\"100\"/>", 48000.0, 64);
    ASSERT_RUNNING (running);
    ASSERT_EQ (running.processor.getLatencySamples(), 100);
    ASSERT_EQ (running.processor.getAudioPath().getSnapshot().bypassDelaySamples, 100);

    // A ramp: sample t of the stream has the value t, so any delay shows as an offset.
    int t = 0;
    // Captures t by reference, so the ramp runs on through all six blocks and bypass starts at
    // sample 192. The side-chain channels stay at zero.
    auto nextBlock = [&]
    {
        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();

        for (int i = 0; i < 64; ++i, ++t)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, (float) t);

        return buffer;
    };

    juce::MidiBuffer midi;

    for (int block = 0; block < 3; ++block)
    {
        auto buffer = nextBlock();
        running.processor.processBlock (buffer, midi);
    }

    for (int block = 0; block < 3; ++block)
    {
        const auto start = t;
        auto buffer = nextBlock();
        running.processor.processBlockBypassed (buffer, midi);

        // Looks at samples 0, 21, 42 and 63. In the first bypassed block start is 192, so sample 0
        // must be 92, which came in during the second ordinary block. Floats hold these whole
        // numbers exactly, so no tolerance is needed.
        for (int i = 0; i < 64; i += 21)
            for (int channel = 0; channel < 2; ++channel)
                EXPECT_EQ (buffer.getSample (channel, i), (float) (start + i - 100)) << "block " << block << " sample " << i;
    }
}

TEST (EffectPath, WithoutATargetTheOutputIsTheInput)
{
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (4, 64);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (7);

    for (int channel = 0; channel < 4; ++channel)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);

    // Copies the samples, because processBlock overwrites the buffer it is given.
    juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i));
}

TEST (EffectPath, TargetRunsInPlaceOnTheHostsMainChannels)
{
    RunningTarget running ("<testtarget audio=\"dc\" dcLevel=\"0.5\" sidechain=\"2\"/>");
    ASSERT_RUNNING (running);
    running.processor.getAudioPath().skipFadeIn();

    // The input level differs from the target's 0.5, so input left in place would show as 0.25.
    auto buffer = filled (4, 64, 0.25f);
    juce::MidiBuffer midi;
    running.processor.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 5), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 5), 0.5f);
}

TEST (EffectPath, SidechainIsFoldedOrSharedToFitTheTarget)
{
    struct Case
    {
        const char* what;
        const char* config;
        juce::AudioChannelSet hostSidechain;
        float expected;
    };

    // The host's side-chain is 0.2 on its first channel and 0.6 on its second, if any; the
    // target plays its side-chain on its main output.
    const Case cases[] = {
        { "host stereo, target mono: the average", "<testtarget audio=\"sidechain\" sidechain=\"1\" acceptSidechain=\"1\"/>",
          juce::AudioChannelSet::stereo(), 0.4f },
        { "host mono, target stereo: the same channel twice", "<testtarget audio=\"sidechain\" sidechain=\"2\" acceptSidechain=\"2\"/>",
          juce::AudioChannelSet::mono(), 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RunningTarget running (c.config);
        ASSERT_RUNNING (running);

        // The host changes the side-chain layout and prepares again, which renegotiates.
        auto layout = running.processor.getBusesLayout();
        // Input bus 0 is the main input and bus 1 the side-chain.
        layout.inputBuses.getReference (1) = c.hostSidechain;
        ASSERT_TRUE (running.processor.setBusesLayout (layout));
        running.processor.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (running.processor.getAudioPath().isLayoutAccepted());
        running.processor.getAudioPath().skipFadeIn();

        const auto sidechainChannels = c.hostSidechain.size();
        // The main pair holds 0.9, which no case expects, so main input reaching the result would
        // be noticed.
        auto buffer = filled (2 + sidechainChannels, 64, 0.9f);
        // Channel 2 is the first after the main pair. Channel 3 exists only when the host's
        // side-chain is stereo.
        juce::FloatVectorOperations::fill (buffer.getWritePointer (2), 0.2f, 64);

        if (sidechainChannels == 2)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (3), 0.6f, 64);

        juce::MidiBuffer midi;
        running.processor.processBlock (buffer, midi);

        // The mono target gets (0.2 + 0.6) / 2 = 0.4; the stereo target gets the single 0.2
        // channel on both sides.
        EXPECT_FLOAT_EQ (buffer.getSample (0, 7), c.expected);
        EXPECT_FLOAT_EQ (buffer.getSample (1, 7), c.expected);
    }
}
#endif
} // namespace
