#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quarn
{
/** Text measurement as later framework versions offer it through static calls. Every width
    the kit or the editor derives from a text goes through here, so layouts and their tests
    measure alike. */

/** The size of `text` laid out on one line in `font` by the text-layout engine. */
juce::Rectangle<float> layoutStringBounds (const juce::Font& font, const juce::String& text);

/** The bounding box of the glyphs of `text` set on one line in `font`, with its baseline at 0. */
juce::Rectangle<float> glyphStringBounds (const juce::Font& font, const juce::String& text);
} // namespace quarn
