#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testkit
{
/** A mouse event at `position` in `component`'s own coordinates, as the framework would
    deliver it, for calling a component's mouse handlers directly. */
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, false };
}
} // namespace testkit

namespace testkit
{
/** Puts a component in a window of its own for the life of this object: the framework only
    counts a point as inside a component that is on the screen. */
struct OnDesktop
{
    explicit OnDesktop (juce::Component& c) : component (c)
    {
        component.addToDesktop (0);
        component.setVisible (true);
    }

    ~OnDesktop() { component.removeFromDesktop(); }

    juce::Component& component;
};
} // namespace testkit
