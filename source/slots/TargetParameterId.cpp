/*
 * Turns a parameter into a text id; the index fallback, such as "12", names a position rather than
 * a particular parameter.
 */
#include "TargetParameterId.h"

namespace quarn::hosting
{
juce::String targetParameterId (const juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    return juce::String (parameter.getParameterIndex());
}
} // namespace quarn::hosting
