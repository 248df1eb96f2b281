#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarn::hosting
{
/** The instrument build's adaptation buffer: the target processes a buffer of its own shape
    behind the processor's fixed stereo buses. Movable, so that a block prepared for a new
    target off the locks can be exchanged with the running one without allocating.
*/
struct InstrumentBlock
{
    /** Sizes the buffer for every channel `hosted` has and the host's largest block, so that
        the audio thread can later shrink and grow it within that without allocating.
        Allocates: never call this on the audio thread. */
    void prepare (const juce::AudioProcessor& hosted, int blockSize);

    /** Copies the first one or two channels of `source` to the first one or two channels of
        `destination`: stereo to mono averages, mono to stereo feeds both sides.

        Only what both buffers hold is read or written, whatever the counts passed in. The
        buffers' clear flags are kept, so silence stays silence without touching samples.
        Safe on the audio thread: no allocation, no locks. */
    static void convert (const juce::AudioBuffer<float>& source,
                         int sourceChannels,
                         juce::AudioBuffer<float>& destination,
                         int destinationChannels,
                         int numSamples) noexcept;

    juce::AudioBuffer<float> buffer;
    int maxChannels = 0;
    int maxSamples = 0;
};
} // namespace quarn::hosting
