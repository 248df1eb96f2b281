#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quarn
{
/** The kit's fixed dark colours. Everything the kit and the editor paint picks from these,
    plus the per-instance accent colour.
*/
namespace Palette
{
    inline const juce::Colour background { 0xff1d1e20 };
    inline const juce::Colour text       { 0xffa9a9b3 };
    inline const juce::Colour muted      { 0xff6f7078 };
    inline const juce::Colour strong     { 0xffe4e4e7 };
    inline const juce::Colour icon       { 0xff8a8b93 };
    inline const juce::Colour iconHover  { 0xffdcdce0 };
    inline const juce::Colour surface    { 0xff26272a };

    // Kept with the others so the palette stays whole, although nothing draws with it yet.
    inline const juce::Colour active     { 0xfff2d85a };
} // namespace Palette
} // namespace quarn
