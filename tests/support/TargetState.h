#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace testkit
{
/** The test plug-in's own state (<testtargetstate text="..."><parameter id value/>...) found
    inside what the framework's VST3 hosting returns from getStateInformation, or null if the
    blob holds no such state. Lets a test read the free text a test plug-in keeps in its state. */
std::unique_ptr<juce::XmlElement> targetStateInHostState (const juce::MemoryBlock& hostState);
} // namespace testkit
