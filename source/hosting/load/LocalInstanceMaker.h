#pragma once

#include "InstanceMaker.h"

namespace quarn::hosting
{
/** Makes the instance in this process, through the framework's VST3 hosting: each step ends
    when it is taken, and runs the build's own code on the message thread. A build that throws
    while it is looked at or made ends its load with what it threw, instead of the host. */
class LocalInstanceMaker final : public InstanceMaker
{
public:
    Step scan (const juce::File& copy, const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& found) override;
    Step create (const juce::File& copy, const juce::File& bundle, const juce::PluginDescription& chosen, int index,
                 double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance>& instance) override;

private:
    juce::VST3PluginFormat format;
};
} // namespace quarn::hosting
