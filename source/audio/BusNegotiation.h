#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarn::hosting
{
/** Sets the buses of an instrument target for the processor's current layout.

    The processor's main output is tried first and then its mono or stereo alternative, each
    with the processor's main input, its alternative and no input at all; every pair first with
    the target's further buses disabled, then with them as the target has them. When the target
    takes none of these it keeps its own layout, and as long as its first output bus still has
    channels the instrument block adapts to it.

    Returns whether the audio path may run the target. Must not run while the target
    processes audio.
*/
bool configureInstrumentBuses (const juce::AudioProcessor& processor, juce::AudioProcessor& hosted);

/** Sets the buses of an effect target for the processor's current layout.

    The effect runs in place on the host's buffer, so its main buses must take exactly the
    processor's main layout; only the side-chain may fall back to its mono or stereo
    alternative, and then to being disabled.

    Returns whether the audio path may run the target. Must not run while the target
    processes audio.
*/
bool configureBuses (const juce::AudioProcessor& processor, juce::AudioProcessor& hosted);
} // namespace quarn::hosting
