#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarn::hosting
{
/** The instrument build's adaptation buffer: the target processes a buffer of its own shape
    behind the processor's fixed stereo buses. Movable, so that a block prepared for a new
    target off the locks can be exchanged with the running one without allocating.
*/
struct InstrumentBlock
{
    juce::AudioBuffer<float> buffer;
    int maxChannels = 0;
    int maxSamples = 0;
};
} // namespace quarn::hosting
