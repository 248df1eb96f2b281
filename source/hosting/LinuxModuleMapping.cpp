#include "HostedModules.h"

#include <algorithm>

// Which files this process has mapped, as Linux lists them in /proc/self/maps.

namespace quarn::hosting
{
bool isMapped (const juce::File& folder)
{
    const auto prefix = folder.getFullPathName() + "/";
    juce::StringArray maps;
    maps.addLines (juce::File ("/proc/self/maps").loadFileAsString());

    return std::any_of (maps.begin(), maps.end(), [&] (const juce::String& line) { return line.contains (prefix); });
}
} // namespace quarn::hosting
