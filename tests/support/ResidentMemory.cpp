/*
 * Reads this process's own entries in Linux's /proc to measure its memory and the copies it has
 * mapped.
 */
#include "ResidentMemory.h"

#include <cstdio>
#include <unistd.h>

namespace testkit
{
double residentMegabytes()
{
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        // Both counts are in pages, and the second is the resident one.
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (statm);
    }

    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

int mappedCopies (const juce::File& hotreload)
{
    // The closing slash keeps a sibling such as "hotreload2" from matching "hotreload".
    const auto prefix = hotreload.getFullPathName() + "/";
    juce::StringArray lines, copies;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());

    for (const auto& line : lines)
        if (line.contains (prefix))
            copies.addIfNotAlreadyThere (line.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("/", false, false));

    return copies.size();
}
} // namespace testkit
