/*
 * Names the faces by JUCE's placeholders for the default typefaces, which the framework resolves
 * on each platform, so no font file is needed here.
 */
#include "ui/Fonts.h"

namespace quarn
{
juce::Font Fonts::regular (float size)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), size, juce::Font::plain);
}

juce::Font Fonts::medium (float size)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), "Medium", size);
}

juce::Font Fonts::fixedWidth (float size)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), size, juce::Font::plain);
}
} // namespace quarn
