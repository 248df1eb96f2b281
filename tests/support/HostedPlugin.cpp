/*
 * Loads a bundle as a host would, by scanning it and creating the first type found, and reports
 * failure in the result.
 */
#include "HostedPlugin.h"

namespace testkit
{
HostedPlugin loadPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    HostedPlugin hosted;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        hosted.error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return hosted;
    }

    hosted.description = *found.getFirst();
    hosted.instance = format.createInstanceFromDescription (hosted.description, sampleRate, blockSize, hosted.error);

    // Keeps the promise that a null instance comes with a reason, even if the format gave none.
    if (hosted.instance == nullptr && hosted.error.isEmpty())
        hosted.error = "could not create an instance of " + hosted.description.name;

    return hosted;
}
} // namespace testkit
