/*
 * Turns hues into colours and looks up a component's accent through its look-and-feel.
 */
#include "ui/Accent.h"

#include "ui/LookAndFeel.h"

#include <cmath>

namespace quarn
{
const juce::Identifier InstanceAccent::propertyId { "accentHue" };

juce::Colour accentColour (float hue)
{
    // floor() rounds down, so negative hues wrap as well: -0.25 becomes 0.75.
    const auto wrapped = hue - std::floor (hue);
    return juce::Colour::fromHSL (wrapped, 0.85f, 0.65f, 1.0f);
}

float randomHue()
{
    // Runs from 0 to 359 / 360, so 1, which would repeat 0, never comes up.
    return (float) juce::Random::getSystemRandom().nextInt (360) / 360.0f;
}

juce::Colour findAccent (juce::Component& component, juce::Colour fallback)
{
    if (auto* kit = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        return accentColour (kit->getAccentHue());

    return fallback;
}
} // namespace quarn
