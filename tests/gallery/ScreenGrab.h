#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testkit
{
/** What the X server shows of `window` where it is on the screen: unlike a component snapshot, this holds the native windows of embedded plug-in
    editors, whichever process made them. It reads the screen, so no other window may cover
    this one. Returns an invalid image when the screen cannot be read. */
juce::Image grabWindow (unsigned long window);
} // namespace testkit
