#include "HostedModules.h"

#include <atomic>

namespace quarn::hosting
{
bool isMapped (const juce::File& folder)
{
    const auto prefix = folder.getFullPathName() + "/";
    juce::StringArray maps;
    maps.addLines (juce::File ("/proc/self/maps").loadFileAsString());

    return std::any_of (maps.begin(), maps.end(), [&] (const juce::String& line) { return line.contains (prefix); });
}

namespace
{
void releaseModuleOf (const juce::File& copy)
{
    juce::releaseHostedModule (copy.getFullPathName());

    if (! isMapped (copy))
        return;

    // Its memory, and the disk space of its binary once the copy is deleted, stay taken until
    // the host quits; saying so on every reload would only bury it.
    static std::atomic<bool> said { false };

    if (! said.exchange (true))
        juce::Logger::writeToLog ("Marrowick: " + copy.getFileName() + " stays loaded after its last instance went; the system's "
                                  "loader keeps such a library (for example one that was the first to define a unique symbol). "
                                  "Later copies that stay are not mentioned again.");
}
} // namespace

void discardCopy (juce::File& copy)
{
    if (copy == juce::File())
        return;

    releaseModuleOf (copy);
    copy.deleteRecursively (false); // what links inside point at is not ours
    copy = juce::File();
}
} // namespace quarn::hosting
