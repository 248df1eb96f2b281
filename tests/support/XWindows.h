#pragma once

#include <vector>

namespace testkit
{
/** The X windows at and below `window` at any depth, asked over a connection of its own: so
    also those that another process (a helper) made inside one of ours. */
std::vector<unsigned long> windowsAtAndBelow (unsigned long window);

/** How many of `windows` the X server still has. */
int windowsStillThere (const std::vector<unsigned long>& windows);

/** Raises the top-level window that holds `window`, clicks at (`x`, `y`) on the screen and
    then types a letter, as a user's mouse and keyboard would (the X server's test extension):
    the letter goes wherever the click put the keyboard focus. */
void raiseClickAndType (unsigned long window, int x, int y);
} // namespace testkit
