#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarn::hosting
{
/** The id by which a slot remembers a target parameter: the id the hosting format reports,
    or, for a parameter without one, its index in the target's parameter list. */
juce::String targetParameterId (const juce::AudioProcessorParameter& parameter);
} // namespace quarn::hosting
