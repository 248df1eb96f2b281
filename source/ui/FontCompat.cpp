/*
 * Measures one line of text in two ways, by text layout and by glyph outlines' boxes.
 */
#include "ui/FontCompat.h"

#include <limits>

namespace quarn
{
juce::Rectangle<float> layoutStringBounds (const juce::Font& font, const juce::String& text)
{
    juce::AttributedString string;
    string.append (text, font);

    juce::TextLayout layout;
    // The unlimited width keeps long text from wrapping.
    layout.createLayout (string, std::numeric_limits<float>::max());
    return { layout.getWidth(), layout.getHeight() };
}

juce::Rectangle<float> glyphStringBounds (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font, text, 0.0f, 0.0f);
    // `true` counts whitespace, so trailing blanks widen the box.
    return arrangement.getBoundingBox (0, arrangement.getNumGlyphs(), true);
}
} // namespace quarn
