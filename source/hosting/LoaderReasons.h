#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** Why the system's loader would not open the binary in `copy`, the private copy of a bundle,
    as a library for this machine, as the binary's own header tells it: built for another
    machine, or no library at all. Empty when the header says nothing against it. Reads a few
    bytes; one file per platform (LinuxLoaderReasons.cpp). */
juce::String whyTheBinaryIsNoLibrary (const juce::File& copy);
} // namespace quarn::hosting
