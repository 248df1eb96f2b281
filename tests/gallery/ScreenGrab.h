#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testkit
{
/** What the X server shows in `screenArea`, read with xwd (Debian's x11-apps): unlike a
    component snapshot, this holds the native windows of embedded plug-in editors. Returns an
    invalid image when the screen cannot be read. */
juce::Image grabScreenArea (juce::Rectangle<int> screenArea);
} // namespace testkit
