/*
 * Wraps a component and a callback in a new button-role handler that the caller owns. The callback
 * moves into the handler's action list, so whatever it captures must live as long as the handler.
 */
#include "ui/PressableAccessibility.h"

namespace quarn
{
std::unique_ptr<juce::AccessibilityHandler> createPressableAccessibility (juce::Component& component,
                                                                          std::function<void()> press)
{
    return std::make_unique<juce::AccessibilityHandler> (component,
                                                         juce::AccessibilityRole::button,
                                                         juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                                 std::move (press)));
}
} // namespace quarn
