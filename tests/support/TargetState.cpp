/*
 * Converts between a plug-in's XML state and the blob its VST3 host keeps, which nests one binary
 * XML chunk inside another. Reading peels off the outer chunk, the base64 text and the inner chunk
 * in turn, giving null when a layer doesn't parse. Writing builds the same layers from the inside
 * out.
 */
#include "TargetState.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testkit
{
std::unique_ptr<juce::XmlElement> pluginStateInHostState (const juce::MemoryBlock& hostState)
{
    // The hosting wraps the plug-in's component state as base64 text in its own XML.
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (wrapper == nullptr)
        return nullptr;

    const auto* component = wrapper->getChildByName ("IComponent");
    juce::MemoryBlock componentState;

    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
        return nullptr;

    return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
}

std::unique_ptr<juce::XmlElement> targetStateInHostState (const juce::MemoryBlock& hostState)
{
    auto state = pluginStateInHostState (hostState);
    return state != nullptr && state->hasTagName ("testtargetstate") ? std::move (state) : nullptr;
}

juce::MemoryBlock hostStateForPluginState (const juce::XmlElement& pluginState)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (pluginState, chunk);

    juce::XmlElement wrapper ("VST3PluginState");
    // MemoryBlock's base64 is JUCE's own form, with the byte count in front, so fromBase64Encoding
    // must be what reads it back.
    wrapper.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    return hostState;
}
} // namespace testkit
