#include "EmptyState.h"

#include "ui/Accent.h"
#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace
{
// The block's rows, from its top: a 66 x 78 icon, the headline at 99, then the detail line
// (when there is one) and the hint, 27 high each, from 132.
constexpr float iconWidth = 66.0f;
constexpr float iconHeight = 78.0f;
constexpr float headlineOffset = 99.0f;
constexpr float headlineHeight = 24.0f;
constexpr float lowerRowsOffset = 132.0f;
constexpr float lowerRowHeight = 27.0f;

// The artwork is drawn in a 48 x 56 box.
constexpr float artWidth = 48.0f;
constexpr float artHeight = 56.0f;

juce::Path plugArtwork()
{
    juce::Path path;
    path.startNewSubPath (19.0f, 5.0f);
    path.lineTo (19.0f, 14.0f);
    path.startNewSubPath (29.0f, 5.0f);
    path.lineTo (29.0f, 14.0f);
    path.addRoundedRectangle (13.0f, 14.0f, 22.0f, 17.0f, 8.0f, 8.0f, false, false, true, true);
    path.startNewSubPath (24.0f, 31.0f);
    path.lineTo (24.0f, 37.0f);
    path.cubicTo (24.0f, 45.0f, 34.0f, 43.0f, 34.0f, 52.0f);
    return path;
}

juce::Path warningArtwork()
{
    juce::Path path;
    path.addEllipse (2.0f, 6.0f, 44.0f, 44.0f);
    path.startNewSubPath (24.0f, 16.0f);
    path.lineTo (24.0f, 31.0f);
    path.addEllipse (22.6f, 37.6f, 2.8f, 2.8f);
    return path;
}
} // namespace

EmptyState::EmptyState()
{
    setTitle ("Choose a plugin");
    fade.onChange = [this] { repaint(); };
}

EmptyState::~EmptyState() = default;

juce::Font EmptyState::headlineFont()
{
    return quarn::Fonts::medium (16.5f).withExtraKerningFactor (0.14f);
}

float EmptyState::blockTop() const
{
    return (float) getHeight() / 2.0f - (detail.isNotEmpty() ? 93.0f : 79.5f);
}

juce::Rectangle<float> EmptyState::iconBox() const
{
    return { (float) getWidth() / 2.0f - iconWidth / 2.0f, blockTop(), iconWidth, iconHeight };
}

juce::Rectangle<int> EmptyState::hitArea() const
{
    const auto textWidth = quarn::glyphStringBounds (headlineFont(), headline).getWidth();
    const auto boxWidth = juce::jmax (textWidth + 8.0f, iconWidth);
    const juce::Rectangle<float> headlineBox ((float) getWidth() / 2.0f - boxWidth / 2.0f, blockTop() + headlineOffset,
                                              boxWidth, headlineHeight);

    return headlineBox.getUnion (iconBox()).expanded (12.0f, 6.0f).getSmallestIntegerContainer();
}

juce::Path EmptyState::iconPath() const
{
    auto path = mode == Mode::dismiss ? warningArtwork() : plugArtwork();
    const auto box = iconBox();
    path.applyTransform (juce::AffineTransform::scale (iconWidth / artWidth, iconHeight / artHeight)
                             .translated (box.getX(), box.getY()));
    return path;
}

//==============================================================================
void EmptyState::paint (juce::Graphics& g)
{
    const auto accent = quarn::findAccent (*this, quarn::Palette::iconHover);
    g.setColour (quarn::Palette::icon.interpolatedWith (accent, fade.progress));
    g.strokePath (iconPath(), juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto width = (float) getWidth();
    const auto top = blockTop();

    g.setColour (quarn::Palette::muted);
    g.setFont (headlineFont());
    g.drawText (headline, juce::Rectangle<float> (0.0f, top + headlineOffset, width, headlineHeight),
                juce::Justification::centred, true);

    auto lowerRow = top + lowerRowsOffset;

    if (detail.isNotEmpty())
    {
        g.setColour (mode == Mode::dismiss ? quarn::Palette::strong : quarn::Palette::muted);
        g.setFont (quarn::Fonts::regular (18.0f));
        g.drawFittedText (detail, 16, juce::roundToInt (lowerRow), juce::roundToInt (width - 32.0f), (int) lowerRowHeight,
                          juce::Justification::centred, 1, 0.8f);
        lowerRow += lowerRowHeight;
    }

    g.setColour (quarn::Palette::muted);
    g.setFont (quarn::Fonts::regular (18.0f));
    g.drawText (hint, juce::Rectangle<float> (0.0f, lowerRow, width, lowerRowHeight), juce::Justification::centred, true);
}

void EmptyState::mouseMove (const juce::MouseEvent& event)
{
    const auto inside = hitArea().contains (event.getPosition());
    fade.setHovered (inside);
    setMouseCursor (inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void EmptyState::mouseExit (const juce::MouseEvent&)
{
    fade.setHovered (false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void EmptyState::mouseUp (const juce::MouseEvent& event)
{
    if (hitArea().contains (event.getPosition()) && onClick)
        onClick();
}
