#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace testkit
{
/** The test plug-in's own state (<testtargetstate text="..."><parameter id value/>...) found
    inside what the framework's VST3 hosting returns from getStateInformation, or null if the
    blob holds no such state. Lets a test read the free text a test plug-in keeps in its state. */
std::unique_ptr<juce::XmlElement> targetStateInHostState (const juce::MemoryBlock& hostState);

/** The XML state a plug-in saved (in the framework's chunk container) found inside what the
    framework's VST3 hosting returns from getStateInformation, or null. */
std::unique_ptr<juce::XmlElement> pluginStateInHostState (const juce::MemoryBlock& hostState);

/** What the framework's VST3 hosting takes in setStateInformation to hand `pluginState` to
    the plug-in as its saved state: the plug-in's own chunk wrapped in the hosting's XML. */
juce::MemoryBlock hostStateForPluginState (const juce::XmlElement& pluginState);
} // namespace testkit
