#include "ui/FontCompat.h"

#include <limits>

namespace quarn
{
juce::Rectangle<float> getStringBounds (const juce::Font& font, const juce::String& text)
{
    juce::AttributedString string;
    string.append (text, font);

    juce::TextLayout layout;
    layout.createLayout (string, std::numeric_limits<float>::max());
    return { layout.getWidth(), layout.getHeight() };
}
} // namespace quarn
