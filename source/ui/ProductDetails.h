#pragma once

#include <juce_core/juce_core.h>

namespace quarn
{
/** The outside code the product was built with, one line each, with the versions the build
    really used: the framework's and the VST3 SDK's own version constants. */
juce::StringArray builtWithDependencies();

/** The compiled-in licence text, or an empty string when the product carries none. */
juce::String embeddedLicenseText();

/** The address of the product web page, as the build was configured. */
juce::String productWebPage();
} // namespace quarn
