// Heap allocations on the audio thread of a host running the shipped bundles through the VST3
// boundary: none, whether a target runs, the host bypasses the plug-in or nothing is hosted.
//
// The framework's hosting grows its lists of VST3 events the first time a block carries more
// events than before, on either side of each boundary, so every measurement starts after a few
// blocks like the ones it measures.

#include "HostedMarrowick.h"
#include "support/CountingAllocator.h"

namespace
{
using testkit::BuiltTarget;
using testkit::HostedMarrowick;

class EndToEndAllocations : public ::testing::TestWithParam<bool>
{
public:
    /** Blocks of audio and, for the instrument, MIDI, on a thread of their own, after a few
        unmeasured ones. */
    int allocationsOverBlocks (HostedMarrowick& marrowick, int blocks)
    {
        juce::AudioBuffer<float> buffer (marrowick.channels, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        const auto runBlocks = [&] (int count)
        {
            for (int block = 0; block < count; ++block)
            {
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, 64);

                midi.clear();

                if (GetParam())
                {
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), block % 32);
                    midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 6) % 12), 32 + block % 32);
                }

                marrowick.plugin().processBlock (buffer, midi);
            }
        };

        runBlocks (8);
        return testkit::allocationsOnAThreadOfItsOwn ([&] { runBlocks (blocks); });
    }

    void TearDown() override
    {
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support").deleteRecursively();
    }
};

TEST_P (EndToEndAllocations, NoneWithoutATargetWithOneAndWhileBypassed)
{
    HostedMarrowick marrowick (GetParam());
    ASSERT_TRUE (marrowick.isLoaded()) << marrowick.hosted.error;
    EXPECT_EQ (allocationsOverBlocks (marrowick, 100), 0) << "without a target";

    testkit::TemporaryFolder folder;
    const testkit::TestBundle target (GetParam() ? BuiltTarget::instrument : BuiltTarget::effect, folder.getFolder(),
                                      "<testtarget audio=\"dc\" dcLevel=\"0.5\" midiOut=\"echo\"/>", "Target");
    marrowick.restore (HostedMarrowick::chunkFor (target.getBundle()));
    ASSERT_TRUE (marrowick.runUntilLevel (0.5f));

    EXPECT_EQ (allocationsOverBlocks (marrowick, 100), 0) << "with a target";

    marrowick.plugin().getBypassParameter()->setValueNotifyingHost (1.0f);
    marrowick.runBlock();
    EXPECT_EQ (allocationsOverBlocks (marrowick, 100), 0) << "bypassed";
}

INSTANTIATE_TEST_SUITE_P (Builds, EndToEndAllocations, ::testing::Values (true, false),
                          testkit::nameOfBuild);
} // namespace
