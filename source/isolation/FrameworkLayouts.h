#pragma once

#include "HelperMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarn::isolation
{
/** Bus layouts between the framework's types and the control messages' plain ones: both
    sides of the helper use these, so that a layout reads back as the one written. The library
    itself compiles no framework code; this header is for its framework-side users. */
inline ChannelTypes toChannelTypes (const juce::AudioChannelSet& set)
{
    ChannelTypes types;

    for (const auto type : set.getChannelTypes())
        types.push_back ((std::int32_t) type);

    return types;
}

inline juce::AudioChannelSet toChannelSet (const ChannelTypes& types)
{
    juce::Array<juce::AudioChannelSet::ChannelType> channels;

    for (const auto type : types)
        channels.add ((juce::AudioChannelSet::ChannelType) type);

    return juce::AudioChannelSet::channelSetWithChannels (channels);
}

inline BusLayout toBusLayout (const juce::AudioProcessor::BusesLayout& layout)
{
    BusLayout plain;

    for (const auto& set : layout.inputBuses)
        plain.inputs.push_back (toChannelTypes (set));

    for (const auto& set : layout.outputBuses)
        plain.outputs.push_back (toChannelTypes (set));

    return plain;
}

inline juce::AudioProcessor::BusesLayout toBusesLayout (const BusLayout& plain)
{
    juce::AudioProcessor::BusesLayout layout;

    for (const auto& types : plain.inputs)
        layout.inputBuses.add (toChannelSet (types));

    for (const auto& types : plain.outputs)
        layout.outputBuses.add (toChannelSet (types));

    return layout;
}
} // namespace quarn::isolation
