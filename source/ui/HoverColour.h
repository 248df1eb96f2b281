#pragma once

#include "ui/Accent.h"
#include "ui/HoverFade.h"
#include "ui/Palette.h"

namespace quarn
{
/** The colour of a hover-fading piece: from its resting colour towards the accent of the
    look-and-feel it draws with. */
inline juce::Colour hoverColour (juce::Component& component, const HoverFade& fade, juce::Colour resting)
{
    return resting.interpolatedWith (findAccent (component, Palette::iconHover), fade.progress);
}
} // namespace quarn
