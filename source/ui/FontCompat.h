#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quarn
{
/** The bounds of `text` laid out on one line in `font`, as the text-layout engine measures
    it: what later framework versions offer as a static text-layout call. Every width the kit
    derives from a text goes through here, so layouts and tests measure alike. */
juce::Rectangle<float> getStringBounds (const juce::Font& font, const juce::String& text);
} // namespace quarn
