#pragma once

#include "ui/HoverFade.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace quarn
{
/** The maker's logo, drawn flat in one colour. It is cut into letters that each fade to a
    random accent colour while the pointer is over them. */
class Logo : public juce::Component
{
public:
    /** Draws the embedded logo artwork. */
    explicit Logo (juce::Colour colour);

    /** Draws the given artwork: SVG text, or an image the framework can decode. */
    Logo (juce::Colour colour, const void* artwork, size_t artworkSize);

    struct Letter
    {
        juce::Path path;
        juce::Rectangle<float> hitBounds;
        HoverFade fade { 0.3 };
        juce::Colour hoverColour;
    };

    std::function<void()> onDoubleClick;
    std::vector<std::unique_ptr<Letter>> letters;
    juce::Path fixedPath;
    juce::Rectangle<float> artBounds;
    juce::Colour colour;

    /** How the artwork is fitted into the component; owners may replace it and repaint. */
    juce::RectanglePlacement placement { juce::RectanglePlacement::centred };

    /** Maps artwork coordinates into the component, as `placement` fits the artwork. */
    juce::AffineTransform getArtTransform() const;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void cutIntoLetters (const std::vector<juce::Path>& outlines);
    void cutMark (const juce::Path& mark);
    void cutWordmark (const juce::Path& wordmark);
    void addLetter (const juce::Path& path);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Logo)
};
} // namespace quarn
