#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarn
{
/** The colour of an accent hue. Only the hue's fractional part counts, so 1.25 and 0.25 give
    the same colour. */
juce::Colour accentColour (float hue);

/** A hue of a whole number of degrees, drawn from the shared system random generator. */
float randomHue();

/** The accent of the kit look-and-feel that `component` draws with, or `fallback` when the
    component draws with some other look-and-feel. */
juce::Colour findAccent (juce::Component& component, juce::Colour fallback);

/** The name under which an instance keeps its accent hue. */
struct InstanceAccent
{
    static const juce::Identifier propertyId;
};
} // namespace quarn
