#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace quarn
{
/** The kit's rotary slider. The kit look-and-feel tints its value towards the accent, or
    greys it out while the value it shows is not live. */
class Knob : public juce::Slider
{
public:
    using juce::Slider::Slider;

    /** 0 draws the value in the base colour, 1 fully in the accent colour. */
    float accentAmount = 0.0f;

    /** Draws the value greyed, for a value that does not currently apply. */
    bool dimmed = false;

    /** While dimmed, the value to draw in place of the slider's own. */
    std::optional<double> displayValue;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace quarn
