/*
 * Lays out, paints and hit-tests one block of texts and an icon, centred in the component. paint()
 * and the pointer handlers read the same cached layout, so the clickable area stays in line with
 * what is drawn. The texts are public fields written without a setter, so the cache checks its key
 * on each request and the owner has to call repaint() after a change. The sums in workOutLayout()
 * and the steps in paint() describe the same rows and have to change together.
 */
#include "EmptyState.h"

#include "WrappedText.h"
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

// A reason's lines go between the detail and the hint, after a gap, in the largest of these
// fonts that lets the whole block fit in the panel with a margin above and below.
constexpr float reasonGap = 6.0f;
constexpr float reasonLineSpacing = 1.3f;
// Kept from largest to smallest, because workOutLayout() takes the first one that fits.
constexpr float reasonFontHeights[] { 15.0f, 14.0f, 13.0f, 12.0f };
constexpr float panelMargin = 8.0f;
constexpr float reasonSideMargin = 32.0f;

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
    // paint() mixes the icon's colour from fade.progress, so a step of the fade shows only after a
    // repaint.
    fade.onChange = [this] { repaint(); };
}

EmptyState::~EmptyState() = default;

juce::Font EmptyState::headlineFont()
{
    return quarn::Fonts::medium (16.5f).withExtraKerningFactor (0.14f);
}

juce::Font EmptyState::reasonFont() const
{
    return quarn::Fonts::regular (layout().reasonFontHeight);
}

juce::StringArray EmptyState::reasonLines() const
{
    return layout().reasonLines;
}

const EmptyState::Layout& EmptyState::layout() const
{
    // Only the presence of a detail line affects the rows, so its text is not part of the key;
    // headline and hint have fixed heights and are left out too. The returned reference points
    // into the cache, and a later call may replace what it refers to.
    if (! laidOut.has_value() || laidOut->bounds != getLocalBounds() || laidOut->hasDetail != detail.isNotEmpty()
        || laidOut->reason != reason)
        laidOut = LaidOut { getLocalBounds(), detail.isNotEmpty(), reason, workOutLayout() };

    return laidOut->layout;
}

EmptyState::Layout EmptyState::workOutLayout() const
{
    const auto height = (float) getHeight();
    // With a detail line this is 132 + 27 + 27 = 186, without one 159. In a panel 300 high with a
    // detail line and no reason, top becomes 150 - 93 = 57.
    const auto blockWithoutReason = lowerRowsOffset + (detail.isNotEmpty() ? lowerRowHeight : 0.0f) + lowerRowHeight;
    Layout result;
    result.top = height / 2.0f - blockWithoutReason / 2.0f;

    if (reason.isEmpty())
        return result;

    const auto room = height - 2.0f * panelMargin;
    // A panel narrower than both side margins would give a negative width; wrapping gets at least
    // 1.
    const auto width = juce::jmax (1.0f, (float) getWidth() - 2.0f * reasonSideMargin);

    const auto blockHeight = [&] (const Layout& l)
    {
        // Without the icon the headline is the first row, so the 99 above it no longer counts.
        // With a detail line in a panel 300 high, room is 284: at font height 15 a line takes
        // 19.5, so four lines fit with the icon and nine without.
        return blockWithoutReason - (l.showsIcon ? 0.0f : headlineOffset)
             + reasonGap + (float) l.reasonLines.size() * l.reasonFontHeight * reasonLineSpacing;
    };

    const auto centred = [&] (Layout l)
    {
        // top stays the top of the icon's box even when the icon is gone: taking off 99 puts the
        // headline, drawn at top + 99, at the start of the centred block. top itself may then be
        // negative.
        l.top = height / 2.0f - blockHeight (l) / 2.0f - (l.showsIcon ? 0.0f : headlineOffset);
        return l;
    };

    // The largest font that fits with the icon, else the largest without it.
    for (const auto showsIcon : { true, false })
    {
        for (const auto fontHeight : reasonFontHeights)
        {
            result.showsIcon = showsIcon;
            result.reasonFontHeight = fontHeight;
            result.reasonLines = wrappedLines (quarn::Fonts::regular (fontHeight), reason, width);

            if (blockHeight (result) <= room)
                return centred (result);
        }
    }

    // Still too long: the lines that fit in the smallest font, the last ending in an ellipsis.
    const auto lineHeight = result.reasonFontHeight * reasonLineSpacing;
    // The loop has left the smallest font and no icon in result. In a panel 200 high with a detail
    // line, room is 184 and 184 - 93 = 91 is left for lines of 15.6, which makes five; one line is
    // kept even when none fits.
    const auto roomForLines = room - (blockWithoutReason - headlineOffset + reasonGap);
    const auto linesThatFit = juce::jlimit (1, result.reasonLines.size(), (int) (roomForLines / lineHeight));
    result.reasonLines.removeRange (linesThatFit, result.reasonLines.size());
    result.reasonLines.set (linesThatFit - 1, result.reasonLines[linesThatFit - 1] + juce::String::fromUTF8 ("\xe2\x80\xa6"));
    return centred (result);
}

juce::Rectangle<float> EmptyState::iconBox (const Layout& l) const
{
    return { (float) getWidth() / 2.0f - iconWidth / 2.0f, l.top, iconWidth, iconHeight };
}

juce::Rectangle<int> EmptyState::hitArea() const
{
    const auto& l = layout();
    const auto textWidth = quarn::glyphStringBounds (headlineFont(), headline).getWidth();
    const auto boxWidth = juce::jmax (textWidth + 8.0f, iconWidth);
    const juce::Rectangle<float> headlineBox ((float) getWidth() / 2.0f - boxWidth / 2.0f, l.top + headlineOffset,
                                              boxWidth, headlineHeight);
    const auto area = l.showsIcon ? headlineBox.getUnion (iconBox (l)) : headlineBox;

    return area.expanded (12.0f, 6.0f).getSmallestIntegerContainer();
}

juce::Path EmptyState::iconPath (const Layout& l) const
{
    auto path = mode == Mode::dismiss ? warningArtwork() : plugArtwork();
    const auto box = iconBox (l);
    // Scaled first and then moved, so that the offset is in panel pixels. The factors are 66 / 48
    // = 1.375 and 78 / 56, about 1.39; paint() strokes the path afterwards, so the line keeps its
    // width of 3.
    path.applyTransform (juce::AffineTransform::scale (iconWidth / artWidth, iconHeight / artHeight)
                             .translated (box.getX(), box.getY()));
    return path;
}

//==============================================================================
void EmptyState::paint (juce::Graphics& g)
{
    const auto& l = layout();

    if (l.showsIcon)
    {
        const auto accent = quarn::findAccent (*this, quarn::Palette::iconHover);
        g.setColour (quarn::Palette::icon.interpolatedWith (accent, fade.progress));
        g.strokePath (iconPath (l), juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto width = (float) getWidth();
    const auto top = l.top;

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

    if (! l.reasonLines.isEmpty())
    {
        const auto lineHeight = l.reasonFontHeight * reasonLineSpacing;
        lowerRow += reasonGap;
        g.setColour (quarn::Palette::text);
        g.setFont (quarn::Fonts::regular (l.reasonFontHeight));

        // Each line was measured to fit: none is squeezed or cut here.
        for (const auto& line : l.reasonLines)
        {
            g.drawText (line, juce::Rectangle<float> (0.0f, lowerRow, width, lineHeight), juce::Justification::centred, false);
            lowerRow += lineHeight;
        }
    }

    g.setColour (quarn::Palette::muted);
    g.setFont (quarn::Fonts::regular (18.0f));
    g.drawText (hint, juce::Rectangle<float> (0.0f, lowerRow, width, lowerRowHeight), juce::Justification::centred, true);
}

void EmptyState::mouseMove (const juce::MouseEvent& event)
{
    // The component also covers the space around the block, so hovering is decided by the hit area
    // and not by entering the component.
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
    // Where the button is released decides, not where it was pressed; a missing onClick is
    // allowed.
    if (hitArea().contains (event.getPosition()) && onClick)
        onClick();
}
