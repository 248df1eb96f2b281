#pragma once

#include <vector>

namespace testkit
{
/** The X windows at and below `window` at any depth, asked over a connection of its own: so
    also those that another process (a helper) made inside one of ours. */
std::vector<unsigned long> windowsAtAndBelow (unsigned long window);

/** How many of `windows` the X server still has. */
int windowsStillThere (const std::vector<unsigned long>& windows);
} // namespace testkit
