#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quarn
{
/** Presents a kit component that the user clicks to assistive technology as the framework's
    buttons are presented: a button, titled as the component is, whose press action does what
    a click does. */
std::unique_ptr<juce::AccessibilityHandler> createPressableAccessibility (juce::Component& component,
                                                                          std::function<void()> press);
} // namespace quarn
