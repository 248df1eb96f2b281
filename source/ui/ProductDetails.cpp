/*
 * Turns version macros, an embedded resource and a build setting into strings about the product.
 */
#include "ui/ProductDetails.h"

#include <QuarnLicenses.h>

#include <pluginterfaces/vst/vsttypes.h>

#ifndef MARROWICK_PRODUCT_URL
 #error "MARROWICK_PRODUCT_URL must be set by the build"
#endif

namespace quarn
{
juce::StringArray builtWithDependencies()
{
    const auto juceVersion = juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
                           + juce::String (JUCE_BUILDNUMBER);
    const auto sdkVersion = juce::String (kVstVersionMajor) + "." + juce::String (kVstVersionMinor) + "."
                          + juce::String (kVstVersionSub);

    return { "JUCE " + juceVersion, "Steinberg VST3 SDK " + sdkVersion };
}

juce::String embeddedLicenseText()
{
    int size = 0;
    const auto* text = QuarnLicenses::getNamedResource ("thirdpartylicenses_txt", size);

    // A missing entry, a size of zero and a text that starts with a null byte all count as no
    // licence text. The size is tested before text[0], so an empty resource is not read.
    if (text == nullptr || size <= 0 || text[0] == 0)
        return {};

    return juce::String::fromUTF8 (text, size);
}

juce::String productWebPage()
{
    return MARROWICK_PRODUCT_URL;
}
} // namespace quarn
