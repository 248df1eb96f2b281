#include "LocalInstanceMaker.h"

#include "hosting/LoadFailureReason.h"

namespace quarn::hosting
{
// Each reason is looked for only once its failure has happened, never on the way of a load that
// works; the copy is still there while it is.

InstanceMaker::Step LocalInstanceMaker::scan (const juce::File& copy, const juce::File& bundle,
                                              juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::String thrown;

    try
    {
        format.findAllTypesForFile (found, copy.getFullPathName());
    }
    catch (...)
    {
        thrown = thrownReason();
    }

    if (found.isEmpty())
        return Step::failed ("No VST3 plugin in " + bundle.getFileName(), thrown.isNotEmpty() ? thrown : moduleFailureReason (copy, bundle));

    return Step::done();
}

InstanceMaker::Step LocalInstanceMaker::create (const juce::File& copy, const juce::File& bundle, const juce::PluginDescription& chosen,
                                                int, double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    juce::String error, thrown;

    try
    {
        instance = format.createInstanceFromDescription (chosen, sampleRate, blockSize, error);
    }
    catch (...)
    {
        thrown = thrownReason();
    }

    if (instance == nullptr)
        return Step::failed ("Load failed: " + error, thrown.isNotEmpty() ? thrown : moduleFailureReason (copy, bundle));

    return Step::done();
}
} // namespace quarn::hosting
