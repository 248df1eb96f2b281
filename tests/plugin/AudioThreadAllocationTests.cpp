// What the audio thread allocates while the processor runs blocks of every kind, counted by the
// test kit's counting allocator on that thread alone.

#include "support/RunningTarget.h"
#include "support/StandInTarget.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

namespace
{
using quarn::isInstrumentBuild;
using testkit::RunningTarget;

constexpr int blockLength = 64;
constexpr int hostChannels = isInstrumentBuild ? 2 : 4;

using testkit::allocationsOnAThreadOfItsOwn;

struct HostBlock
{
    HostBlock()
    {
        buffer.clear();
        midi.ensureSize (4096); // hosts hand over MIDI buffers with room to spare
    }

    void fill (float value)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, blockLength);
    }

    juce::AudioBuffer<float> buffer { hostChannels, blockLength };
    juce::MidiBuffer midi;
};

TEST (AudioThreadAllocations, NoBlockOfAnyKindAllocates)
{
    auto standIn = std::make_unique<testkit::StandInTarget> (isInstrumentBuild);
    auto& target = *standIn;
    RunningTarget running (std::move (standIn), 48000.0, blockLength);
    ASSERT_RUNNING (running);
    auto& processor = running.processor;
    ASSERT_TRUE (processor.getAudioPath().isLayoutAccepted()) << "the target must really run in the measured blocks";
    HostBlock host;

    auto counted = allocationsOnAThreadOfItsOwn ([&]
    {
        for (int block = 0; block < 4; ++block) // fading in, with MIDI and a slot to hand over
        {
            host.fill (0.25f);
            host.midi.clear();
            host.midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block, 0.5f), block);
            processor.getSlot (0).setValue (0.1f * (float) block);
            processor.processBlock (host.buffer, host.midi);
        }

        host.midi.clear();
        host.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 3);
        host.midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 4);
        processor.processBlockBypassed (host.buffer, host.midi);

        host.midi.clear(); // the first block after bypass delivers what the target missed
        processor.processBlock (host.buffer, host.midi);

        const quarn::hosting::AudioPath::SwapInProgress swapInProgress (processor.getAudioPath());
        processor.processBlock (host.buffer, host.midi);
        processor.processBlockBypassed (host.buffer, host.midi);
    });

    // A prepare ends the notes the target sent; the first block after it releases them.
    processor.prepareToPlay (48000.0, blockLength);
    ASSERT_TRUE (processor.getAudioPath().getSnapshot().releasePending || ! isInstrumentBuild);
    counted += allocationsOnAThreadOfItsOwn ([&] { processor.processBlock (host.buffer, host.midi); });

    // A target that refuses the host's layout at a prepare is left out of the blocks.
    target.refusesLayouts = true;
    processor.prepareToPlay (48000.0, blockLength);
    ASSERT_FALSE (processor.getAudioPath().isLayoutAccepted());
    counted += allocationsOnAThreadOfItsOwn ([&] { processor.processBlock (host.buffer, host.midi); });

    EXPECT_EQ (counted, 0);
}

TEST (AudioThreadAllocations, BlocksWithoutATargetDoNotAllocate)
{
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, blockLength);

    if constexpr (! isInstrumentBuild)
        processor.getAudioPath().reportLatency (100);

    HostBlock host;

    const auto counted = allocationsOnAThreadOfItsOwn ([&]
    {
        host.fill (0.5f);
        processor.processBlock (host.buffer, host.midi);
        processor.processBlockBypassed (host.buffer, host.midi);
        processor.processBlock (host.buffer, host.midi);
    });

    EXPECT_EQ (counted, 0);
}

TEST (AudioThreadAllocations, TheCounterSeesAllocations)
{
    // Guards the measurement itself: were the allocator not replaced, every count would be 0.
    const auto counted = allocationsOnAThreadOfItsOwn ([]
    {
        juce::MidiBuffer grown;
        grown.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        auto text = std::make_unique<juce::String> ("on the heap");
        juce::ignoreUnused (text);
    });

    EXPECT_GE (counted, 2);
}
} // namespace
