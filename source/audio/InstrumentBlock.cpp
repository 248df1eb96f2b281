/*
 * Sizes the target's own buffer ahead of time and maps up to two channels between it and the
 * host's buffer, once before and once after the target runs.
 */
#include "InstrumentBlock.h"

namespace quarn::hosting
{
void InstrumentBlock::prepare (const juce::AudioProcessor& hosted, int blockSize)
{
    // Inputs and outputs share one buffer, so the larger count decides: 2 in and 6 out need 6
    // channels.
    maxChannels = juce::jmax (hosted.getTotalNumInputChannels(), hosted.getTotalNumOutputChannels());
    maxSamples = juce::jmax (blockSize, 1);

    // A buffer of exactly this size is the capacity the audio thread resizes within.
    buffer.setSize (maxChannels, maxSamples);
}

void InstrumentBlock::convert (const juce::AudioBuffer<float>& source,
                               int sourceChannels,
                               juce::AudioBuffer<float>& destination,
                               int destinationChannels,
                               int numSamples) noexcept
{
    const auto from = juce::jmin (sourceChannels, source.getNumChannels());
    const auto to = juce::jmin (destinationChannels, destination.getNumChannels());
    // With the channel limits above, this keeps every copy below inside both buffers.
    const auto n = juce::jmin (numSamples, source.getNumSamples(), destination.getNumSamples());

    if (from < 1 || to < 1 || n < 1)
        return;

    if (from >= 2 && to == 1)
    {
        destination.copyFrom (0, 0, source, 0, 0, n);
        destination.addFrom (0, 0, source, 1, 0, n);
        // Halving the sum keeps the level in range: 0.8 and 0.4 become 0.6.
        destination.applyGain (0, 0, n, 0.5f);
        return;
    }

    destination.copyFrom (0, 0, source, 0, 0, n);

    if (to >= 2)
        destination.copyFrom (1, 0, source, from >= 2 ? 1 : 0, 0, n);
}
} // namespace quarn::hosting
