#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quarn
{
/** The kit's text faces: two of the platform's default sans-serif, and its default fixed-width
    face for text read column by column (a crash's frames). Sizes are font heights.
    Fonts are made on every call: they are cheap, and a cache would outlive font changes. */
struct Fonts
{
    static juce::Font regular (float size);

    /** Asks for the "Medium" style; where the face has none, the framework picks the face's
        first style instead. */
    static juce::Font medium (float size);

    static juce::Font fixedWidth (float size);
};
} // namespace quarn
