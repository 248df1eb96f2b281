// The instrument block: sized off the audio thread for a target of any shape, and converting
// between the host's channels and the target's on the audio thread.

#include "support/LayoutRecordingProcessor.h"
#include "audio/InstrumentBlock.h"
#include "support/LoadedTarget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using quarn::hosting::InstrumentBlock;
using testkit::BusCounts;

// Names each test after its case's label, for the three case types that have one. GoogleTest
// accepts letters, digits and underscores and rejects duplicates within an instantiation.
template <typename Case>
std::string labelOf (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}

//==============================================================================
struct PrepareCase
{
    const char* label;
    BusCounts target;
    int blockSize;
    // The larger of the two directions, each summed over its buses: inputs of 2 and 1 against an
    // output of 2 need 3. A JUCE processor reads and writes one buffer, so it has to fit the wider
    // side.
    int expectedChannels;
    int expectedSamples;
};

std::ostream& operator<< (std::ostream& stream, const PrepareCase& prepareCase)
{
    return stream << prepareCase.label;
}

class InstrumentBlockPrepare : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P (InstrumentBlockPrepare, SizesForEveryChannelAndTheLargestBlock)
{
    const auto& prepareCase = GetParam();
    const testkit::LayoutRecordingProcessor target (prepareCase.target);

    InstrumentBlock block;
    block.prepare (target, prepareCase.blockSize);

    EXPECT_EQ (block.maxChannels, prepareCase.expectedChannels);
    EXPECT_EQ (block.maxSamples, prepareCase.expectedSamples);
    EXPECT_EQ (block.buffer.getNumChannels(), prepareCase.expectedChannels);
    EXPECT_EQ (block.buffer.getNumSamples(), prepareCase.expectedSamples);
}

// Buses of 0 channels add nothing, so inputs { 0 } and outputs { 1, 0 } need 1 channel. Channels
// may come out as 0, but samples are held to at least 1: block sizes of 0 and -16 both give 1.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    InstrumentBlockPrepare,
    ::testing::Values (PrepareCase { "StereoInstrument", BusCounts { {}, { 2 } }, 512, 2, 512 },
                       PrepareCase { "InputsOutnumberOutputs", BusCounts { { 2, 1 }, { 2 } }, 256, 3, 256 },
                       PrepareCase { "OutputsOutnumberInputs", BusCounts { { 2 }, { 1, 2 } }, 64, 3, 64 },
                       PrepareCase { "EightOutputs", BusCounts { {}, { 8 } }, 128, 8, 128 },
                       PrepareCase { "DisabledBusesTakeNoChannels", BusCounts { { 0 }, { 1, 0 } }, 128, 1, 128 },
                       PrepareCase { "NoChannelsAtAll", BusCounts { {}, { 0 } }, 128, 0, 128 },
                       PrepareCase { "EmptyBlockSizeStillHoldsOneSample", BusCounts { {}, { 2 } }, 0, 2, 1 },
                       PrepareCase { "NegativeBlockSizeStillHoldsOneSample", BusCounts { {}, { 2 } }, -16, 2, 1 }),
    labelOf<PrepareCase>);

TEST (InstrumentBlock, PreparesForARealTargetsChannels)
{
    const testkit::LoadedTarget loaded (testkit::BuiltTarget::instrument, R"(<testtarget mainInput="2" sidechain="1" mainOutput="4"/>)");
    ASSERT_LOADED (loaded);
    // Makes sure the sidechain is part of the 3 inputs before sizes are compared; the 4 outputs
    // then win.
    ASSERT_EQ (loaded.plugin().getTotalNumInputChannels(), 3);

    InstrumentBlock block;
    block.prepare (loaded.plugin(), 480);

    EXPECT_EQ (block.maxChannels, 4);
    EXPECT_EQ (block.maxSamples, 480);
    EXPECT_EQ (block.buffer.getNumChannels(), 4);
    EXPECT_EQ (block.buffer.getNumSamples(), 480);
}

TEST (InstrumentBlock, PreparingAgainRestoresTheFullSizeAfterTheAudioThreadShrankIt)
{
    const testkit::LayoutRecordingProcessor target (BusCounts { { 1 }, { 2 } });
    InstrumentBlock block;
    block.prepare (target, 512);

    // The last argument tells JUCE to keep the allocation, so the buffer reports 1 by 100 while
    // its memory stays. maxChannels and maxSamples still say 2 and 512, so a prepare that returned
    // early on matching limits would leave the buffer small.
    block.buffer.setSize (1, 100, false, false, true);
    block.prepare (target, 512);

    EXPECT_EQ (block.buffer.getNumChannels(), 2);
    EXPECT_EQ (block.buffer.getNumSamples(), 512);

    const testkit::LayoutRecordingProcessor wider (BusCounts { { 2 }, { 6 } });
    block.prepare (wider, 1024);

    EXPECT_EQ (block.maxChannels, 6);
    EXPECT_EQ (block.maxSamples, 1024);
    EXPECT_EQ (block.buffer.getNumChannels(), 6);
    EXPECT_EQ (block.buffer.getNumSamples(), 1024);
}

// std::swap makes one move construction and two move assignments. If either fell back to copying
// the buffer, it could allocate and throw, and these checks would stop the build.
static_assert (std::is_nothrow_move_constructible_v<InstrumentBlock>);
static_assert (std::is_nothrow_move_assignable_v<InstrumentBlock>);

TEST (InstrumentBlock, ExchangingTwoBlocksMovesTheirStorage)
{
    // A swap under the audio lock must hand over the prepared storage, not copy it.
    const testkit::LayoutRecordingProcessor small (BusCounts { {}, { 1 } });
    const testkit::LayoutRecordingProcessor large (BusCounts { { 2 }, { 4 } });
    InstrumentBlock running, fresh;
    running.prepare (small, 64);
    fresh.prepare (large, 256);

    // Each address stands for its block's allocation; finding it in the other block after the swap
    // shows that the memory changed hands and was not copied.
    const auto* runningStorage = running.buffer.getReadPointer (0);
    const auto* freshStorage = fresh.buffer.getReadPointer (0);

    std::swap (running, fresh);

    EXPECT_EQ (running.maxChannels, 4);
    EXPECT_EQ (running.maxSamples, 256);
    EXPECT_EQ (running.buffer.getNumChannels(), 4);
    EXPECT_EQ (running.buffer.getReadPointer (0), freshStorage);
    EXPECT_EQ (fresh.maxChannels, 1);
    EXPECT_EQ (fresh.maxSamples, 64);
    EXPECT_EQ (fresh.buffer.getReadPointer (0), runningStorage);
}

//==============================================================================
/** Source channel c, sample i: distinct for every channel and sample. */
float sourceSample (int channel, int sample)
{
    // Channels lie 0.125 apart and samples 0.01, so neighbouring channels are 12.5 samples apart
    // and never meet on the same value. Channels 0 and 2 would meet 25 samples apart, which the
    // 16-sample buffers of the cases do not reach; a longer case could lose that distinction.
    // Channel 0 starts at 0.125 - 0.3 = -0.175.
    return 0.125f * (float) (channel + 1) + 0.01f * (float) sample - 0.3f;
}

/** What the destination already held: a conversion must leave it where it should not write. */
constexpr auto untouched = 9.0f;

struct ConvertCase
{
    const char* label;
    // What the buffer holds and what convert is told may differ on purpose, to check that the
    // count is held to the buffer.
    int sourceBufferChannels, sourceChannels;
    int destinationBufferChannels, destinationChannels;
    int sourceBufferSamples, destinationBufferSamples, numSamples;

    /** For each destination channel, what each sample should hold: a source channel,
        the average of source channels 0 and 1 (mix), or what it held (keep). */
    std::vector<int> expected;
    // Samples from this index on must keep their old content in every destination channel,
    // whatever expected says for it.
    int expectedSamples;
};

constexpr auto mix = -1;
constexpr auto keep = -2;

std::ostream& operator<< (std::ostream& stream, const ConvertCase& convertCase)
{
    return stream << convertCase.label;
}

class InstrumentBlockConvert : public ::testing::TestWithParam<ConvertCase>
{
};

TEST_P (InstrumentBlockConvert, MapsChannelsWithinBothBuffers)
{
    const auto& c = GetParam();

    juce::AudioBuffer<float> source (c.sourceBufferChannels, c.sourceBufferSamples);

    // Fills the channels beyond sourceChannels as well, so reading one of them by mistake gives a
    // value the case does not expect.
    for (auto channel = 0; channel < source.getNumChannels(); ++channel)
        for (auto sample = 0; sample < source.getNumSamples(); ++sample)
            source.setSample (channel, sample, sourceSample (channel, sample));

    juce::AudioBuffer<float> destination (c.destinationBufferChannels, c.destinationBufferSamples);

    for (auto channel = 0; channel < destination.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (destination.getWritePointer (channel), untouched, destination.getNumSamples());

    InstrumentBlock::convert (source, c.sourceChannels, destination, c.destinationChannels, c.numSamples);

    // A fatal check, because the loop below indexes expected by destination channel. It also
    // catches a conversion that resizes the destination.
    ASSERT_EQ (destination.getNumChannels(), (int) c.expected.size());

    for (auto channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        for (auto sample = 0; sample < destination.getNumSamples(); ++sample)
        {
            const auto from = sample < c.expectedSamples ? c.expected[(size_t) channel] : keep;
            // Compared for exact equality further down. Halving a float of this size is exact, so
            // averaging as (a + b) * 0.5 or as a * 0.5 + b * 0.5 gives the same result.
            const auto expected = from == keep ? untouched
                                : from == mix  ? (sourceSample (0, sample) + sourceSample (1, sample)) * 0.5f
                                               : sourceSample (from, sample);

            ASSERT_EQ (destination.getSample (channel, sample), expected) << "channel " << channel << " sample " << sample;
        }
    }
}

// The mapping is chosen after the counts are held to the buffers. StereoAskedOfAMonoSource comes
// down to one source channel, which then feeds both sides, and StereoAskedOfAMonoDestination comes
// down to one destination channel and gets the average. The sample count is the smallest of the
// three: 16 asked of a source with 8 writes 8. If a channel or sample count ends up at 0 or below,
// nothing is written, not even silence.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    InstrumentBlockConvert,
    ::testing::Values (
        // source buffer channels, source channels, destination buffer channels, destination channels,
        // source samples, destination samples, samples to convert; expected per destination channel, samples written
        ConvertCase { "MonoFeedsBothSides", 1, 1, 2, 2, 16, 16, 16, { 0, 0 }, 16 },
        ConvertCase { "StereoToMonoAverages", 2, 2, 1, 1, 16, 16, 16, { mix }, 16 },
        ConvertCase { "StereoToStereo", 2, 2, 2, 2, 16, 16, 16, { 0, 1 }, 16 },
        ConvertCase { "MonoToMono", 1, 1, 1, 1, 16, 16, 16, { 0 }, 16 },
        ConvertCase { "StereoToMonoLeavesFurtherChannels", 2, 2, 3, 1, 16, 16, 16, { mix, keep, keep }, 16 },
        ConvertCase { "StereoToStereoLeavesFurtherChannels", 4, 2, 4, 2, 16, 16, 16, { 0, 1, keep, keep }, 16 },
        ConvertCase { "MonoSourceIgnoresFurtherSourceChannels", 3, 1, 2, 2, 16, 16, 16, { 0, 0 }, 16 },
        ConvertCase { "OnlyTheFirstSamples", 2, 2, 2, 2, 16, 16, 5, { 0, 1 }, 5 },
        ConvertCase { "NoSamples", 2, 2, 1, 1, 16, 16, 0, { keep }, 0 },
        ConvertCase { "NegativeSampleCount", 2, 2, 1, 1, 16, 16, -4, { keep }, 0 },
        ConvertCase { "NoDestinationChannels", 2, 2, 2, 0, 16, 16, 16, { keep, keep }, 0 },
        ConvertCase { "NoSourceChannels", 2, 0, 2, 2, 16, 16, 16, { keep, keep }, 0 },
        // Counts beyond what a buffer holds are held to it, so nothing outside is touched.
        ConvertCase { "MoreSamplesThanTheSourceHolds", 2, 2, 2, 2, 8, 16, 16, { 0, 1 }, 8 },
        ConvertCase { "MoreSamplesThanTheDestinationHolds", 2, 2, 2, 2, 16, 8, 16, { 0, 1 }, 8 },
        ConvertCase { "StereoAskedOfAMonoSource", 1, 2, 2, 2, 16, 16, 16, { 0, 0 }, 16 },
        ConvertCase { "StereoAskedOfAMonoDestination", 2, 2, 1, 2, 16, 16, 16, { mix }, 16 },
        ConvertCase { "EmptySource", 0, 2, 2, 2, 16, 16, 16, { keep, keep }, 0 }),
    labelOf<ConvertCase>);

//==============================================================================
struct ClearCase
{
    const char* label;
    // sourceChannels is also the size of the source buffer. The destination has 3 channels in each
    // test, so at least one lies beyond destinationChannels and has to stay as it was.
    int sourceChannels, destinationChannels;
};

std::ostream& operator<< (std::ostream& stream, const ClearCase& clearCase)
{
    return stream << clearCase.label;
}

class InstrumentBlockConvertSilence : public ::testing::TestWithParam<ClearCase>
{
};

constexpr auto silenceSamples = 32;

TEST_P (InstrumentBlockConvertSilence, SilentSourceKeepsAClearDestinationUntouched)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> source (c.sourceChannels, silenceSamples);
    juce::AudioBuffer<float> destination (3, silenceSamples);
    source.clear();
    destination.clear();

    // Marks the destination's memory behind its back, leaving its clear flag set: only a
    // conversion that writes samples could change the mark.
    const_cast<float*> (destination.getReadPointer (0))[3] = untouched;

    InstrumentBlock::convert (source, c.sourceChannels, destination, c.destinationChannels, silenceSamples);

    EXPECT_TRUE (destination.hasBeenCleared());
    // Sample 3 of channel 0 lies inside the range being converted in each case, so the mark
    // survives through skipped work and not because it is out of reach.
    EXPECT_EQ (destination.getReadPointer (0)[3], untouched);
}

TEST_P (InstrumentBlockConvertSilence, SilentSourceSilencesTheWrittenChannelsOfADestination)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> source (c.sourceChannels, silenceSamples);
    juce::AudioBuffer<float> destination (3, silenceSamples);
    source.clear();

    // getWritePointer drops the clear flag, so here the destination counts as sounding and convert
    // cannot skip: the written channels need real zeros.
    for (auto channel = 0; channel < destination.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (destination.getWritePointer (channel), untouched, silenceSamples);

    InstrumentBlock::convert (source, c.sourceChannels, destination, c.destinationChannels, silenceSamples);

    for (auto channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        const auto expected = channel < c.destinationChannels ? 0.0f : untouched;
        const auto range = destination.findMinMax (channel, 0, silenceSamples);
        EXPECT_EQ (range.getStart(), expected) << "channel " << channel;
        EXPECT_EQ (range.getEnd(), expected) << "channel " << channel;
    }
}

TEST_P (InstrumentBlockConvertSilence, SoundMarksAClearDestinationAsSounding)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> source (c.sourceChannels, silenceSamples);
    juce::AudioBuffer<float> destination (3, silenceSamples);
    // JUCE does not initialise a new buffer's memory, so this also gives the channels that are not
    // written a known 0.
    destination.clear();

    for (auto channel = 0; channel < c.sourceChannels; ++channel)
        juce::FloatVectorOperations::fill (source.getWritePointer (channel), 0.25f * (float) (channel + 1), silenceSamples);

    InstrumentBlock::convert (source, c.sourceChannels, destination, c.destinationChannels, silenceSamples);

    // With the flag left up, JUCE code that reads the buffer would take it for silence; findMinMax
    // below would report 0 for it.
    EXPECT_FALSE (destination.hasBeenCleared());
    // Two source channels of 0.25 and 0.5 average to 0.375 in a mono destination. A mono source
    // puts 0.25 on both sides. These values are exact in binary, so they can be compared for
    // equality.
    const auto mixed = c.sourceChannels == 2 && c.destinationChannels == 1;
    const auto firstChannel = mixed ? 0.375f : 0.25f;
    const auto secondChannel = c.sourceChannels == 2 ? 0.5f : 0.25f;
    const std::vector<float> expected { firstChannel, c.destinationChannels == 2 ? secondChannel : 0.0f, 0.0f };

    for (auto channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        const auto range = destination.findMinMax (channel, 0, silenceSamples);
        EXPECT_EQ (range.getStart(), expected[(size_t) channel]) << "channel " << channel;
        EXPECT_EQ (range.getEnd(), expected[(size_t) channel]) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          InstrumentBlockConvertSilence,
                          ::testing::Values (ClearCase { "MonoToMono", 1, 1 },
                                             ClearCase { "MonoToStereo", 1, 2 },
                                             ClearCase { "StereoToMono", 2, 1 },
                                             ClearCase { "StereoToStereo", 2, 2 }),
                          labelOf<ClearCase>);
} // namespace
