#pragma once

#include <juce_core/juce_core.h>

namespace testkit
{
/** This process's resident memory in MB, as /proc/self/statm reports it (0 if unreadable). */
double residentMegabytes();

/** How many private copies below `hotreload` have a file mapped into this process. */
int mappedCopies (const juce::File& hotreload);
} // namespace testkit
