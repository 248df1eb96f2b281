/*
 * Draws a centred block of artwork, headline, detail, reason and hint, and places a report box and
 * a copy button as child components. One computed layout feeds painting, hit testing and the
 * placing of the children, so the three agree. It comes from trying font sizes and the icon's room
 * in turn, and is cached against the size and texts it depends on. The texts are plain members:
 * after a change textsChanged() must run, or the children keep their old contents and places.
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
// The order matters: the search takes the first height that fits, and the last one is what an
// overlong reason is cut down in.
constexpr float reasonFontHeights[] { 15.0f, 14.0f, 13.0f, 12.0f };
constexpr float panelMargin = 8.0f;
constexpr float reasonSideMargin = 32.0f;

// A report's lines follow in their box, after a gap, at their whole height where the panel has
// room; else the box takes what is left, down to two lines and its scroll bar, and scrolls.
constexpr float reportGap = 8.0f;
constexpr float leastReportHeight = 2.0f * ReportBox::lineHeight + 2.0f * ReportBox::padding + 8.0f;

// The copy button sits at the right end of the hint's row.
constexpr int copyButtonWidth = 112;
constexpr int copyButtonHeight = 24;
constexpr int copyButtonMargin = 16;

// The artwork is drawn in a 48 x 56 box.
constexpr float artWidth = 48.0f;
constexpr float artHeight = 56.0f;

// Prongs, body and cord are centred on x = 24, the middle of the art box. The four flags after the
// corner sizes round only the body's bottom corners.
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

// The small ellipse is the dot of the exclamation mark: about as wide as the stroke, it comes out
// almost filled although the path is only stroked.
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

    copyButton.setComponentID ("copyReportButton");
    copyButton.setTooltip ("Copy the whole report, to paste it into a bug");
    copyButton.onClick = [this] { copyReport(); };
    // Added hidden, as the report box is: textsChanged() shows each once there is something for
    // it.
    addChildComponent (copyButton);

    reportBox.setComponentID ("reportBox");
    // The box reports a position in its own coordinates, while showMenu() expects the panel's.
    reportBox.onMenu = [this] (juce::Point<int> position) { showMenu (position + reportBox.getPosition()); };
    addChildComponent (reportBox);
}

EmptyState::~EmptyState() = default;

juce::Font EmptyState::headlineFont()
{
    // The extra spacing is a share of the font's height, about 2.3 pixels a letter here. hitArea()
    // measures with this same font, so the clickable width follows.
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

juce::StringArray EmptyState::reportLines() const
{
    auto lines = juce::StringArray::fromLines (reason);

    // A reason of one line is drawn wholly by paint() and has no report.
    if (lines.size() < 2)
        return {};

    lines.remove (0);
    return lines;
}

// The key holds whether there is a detail, not its words, since only the row it takes moves
// anything; the headline and hint have fixed rows and are left out. A new text that affects the
// rows must join the key. The reference is good until the next recalculation.
const EmptyState::Layout& EmptyState::layout() const
{
    if (! laidOut.has_value() || laidOut->bounds != getLocalBounds() || laidOut->hasDetail != detail.isNotEmpty()
        || laidOut->reason != reason)
        laidOut = LaidOut { getLocalBounds(), detail.isNotEmpty(), reason, workOutLayout() };

    return laidOut->layout;
}

// Tries the gentlest change first: smaller fonts, then no icon, then a shorter report box, then
// fewer reason lines. Without a reason the block is 159 high, or 186 with a detail, and is simply
// centred.
EmptyState::Layout EmptyState::workOutLayout() const
{
    const auto height = (float) getHeight();
    const auto blockWithoutReason = lowerRowsOffset + (detail.isNotEmpty() ? lowerRowHeight : 0.0f) + lowerRowHeight;
    Layout result;
    result.top = height / 2.0f - blockWithoutReason / 2.0f;

    if (reason.isEmpty())
        return placed (result);

    const auto room = height - 2.0f * panelMargin;
    // The floor of 1 keeps the width positive while the panel is narrower than its two margins, as
    // before it has been given a size.
    const auto width = juce::jmax (1.0f, (float) getWidth() - 2.0f * reasonSideMargin);
    const auto firstLine = reason.upToFirstOccurrenceOf ("\n", false, false);
    const auto report = reportLines();
    const auto wholeReport = report.isEmpty() ? 0.0f : ReportBox::heightFor (report, width);

    // Must add up the same rows and gaps that placed() steps through. With a detail, no icon and
    // two lines at 12, it is 186 - 99 + 6 + 31.2 = 124.2.
    const auto blockHeight = [&] (const Layout& l)
    {
        return blockWithoutReason - (l.showsIcon ? 0.0f : headlineOffset)
             + reasonGap + (float) l.reasonLines.size() * l.reasonFontHeight * reasonLineSpacing
             + (l.reportHeight > 0.0f ? reportGap + l.reportHeight : 0.0f);
    };

    // `top` is where the icon's box would start even when it is hidden, so the headline stays at
    // top + 99. For the 124.2 block in a panel 400 high, top is 38.9 and the headline starts at
    // 137.9.
    const auto centred = [&] (Layout l)
    {
        l.top = height / 2.0f - blockHeight (l) / 2.0f - (l.showsIcon ? 0.0f : headlineOffset);
        return placed (l);
    };

    // The largest font that fits with the icon, else the largest without it.
    for (const auto showsIcon : { true, false })
    {
        // When nothing fits, `result` leaves the loops with no icon, the smallest font and the
        // whole report, which the steps below start from.
        for (const auto fontHeight : reasonFontHeights)
        {
            result.showsIcon = showsIcon;
            result.reasonFontHeight = fontHeight;
            result.reasonLines = wrappedLines (quarn::Fonts::regular (fontHeight), firstLine, width);
            result.reportHeight = wholeReport;

            if (blockHeight (result) <= room)
                return centred (result);
        }
    }

    // Too long: the report box gives way first, and scrolls.
    if (wholeReport > 0.0f)
    {
        // The subtraction leaves the height of everything but the box. A report shorter than the
        // least height keeps its own height as the lower limit, so the box is never stretched.
        result.reportHeight = juce::jlimit (juce::jmin (leastReportHeight, wholeReport), wholeReport,
                                            room - (blockHeight (result) - result.reportHeight));

        if (blockHeight (result) <= room)
            return centred (result);
    }

    // Still too long: the lines that fit in the smallest font, the last ending in an ellipsis.
    const auto lineHeight = result.reasonFontHeight * reasonLineSpacing;
    const auto roomForLines = room - (blockWithoutReason - headlineOffset + reasonGap
                                      + (result.reportHeight > 0.0f ? reportGap + result.reportHeight : 0.0f));
    // Rounds down to whole lines but keeps at least one, even when the room is negative. In a
    // panel 200 high with a detail and no report, 184 - 93 = 91 is left, and 91 / 15.6 gives 5
    // lines.
    const auto linesThatFit = juce::jlimit (1, juce::jmax (1, result.reasonLines.size()), (int) (roomForLines / lineHeight));

    if (result.reasonLines.size() > linesThatFit)
    {
        result.reasonLines.removeRange (linesThatFit, result.reasonLines.size());
        result.reasonLines.set (linesThatFit - 1, result.reasonLines[linesThatFit - 1] + juce::String::fromUTF8 ("\xe2\x80\xa6"));
    }

    return centred (result);
}

// Walks down the rows to find the report box and the hint. It reads the top, the lines, their font
// height and the report height, so those must be settled first.
EmptyState::Layout EmptyState::placed (Layout l) const
{
    auto row = l.top + lowerRowsOffset + (detail.isNotEmpty() ? lowerRowHeight : 0.0f);

    if (! l.reasonLines.isEmpty())
        row += reasonGap + (float) l.reasonLines.size() * l.reasonFontHeight * reasonLineSpacing;

    if (l.reportHeight > 0.0f)
    {
        row += reportGap;
        l.reportBox = { reasonSideMargin, row, juce::jmax (1.0f, (float) getWidth() - 2.0f * reasonSideMargin), l.reportHeight };
        row += l.reportHeight;
    }

    l.hintTop = row;
    return l;
}

juce::Rectangle<float> EmptyState::iconBox (const Layout& l) const
{
    return { (float) getWidth() / 2.0f - iconWidth / 2.0f, l.top, iconWidth, iconHeight };
}

// The headline's box is at least as wide as the icon. With the icon the area is 135 high before
// rounding outwards (123 plus 6 above and below), without it 36.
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

    // These steps have to match placed(): with a detail, the first reason line starts at top + 132
    // + 27 + 6. The hint takes its row from the layout, because the report box may lie between.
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

    // The report's lines are the report box's to draw, under these.
    g.setColour (quarn::Palette::muted);
    g.setFont (quarn::Fonts::regular (18.0f));
    g.drawText (hint, juce::Rectangle<float> (0.0f, l.hintTop, width, lowerRowHeight), juce::Justification::centred, true);
}

void EmptyState::resized()
{
    textsChanged();
}

void EmptyState::textsChanged()
{
    const auto& l = layout();
    reportBox.setLines (reportLines());
    reportBox.setBounds (l.reportBox.getSmallestIntegerContainer());
    reportBox.setVisible (l.reportHeight > 0.0f);

    // Centres the button, 24 high, in the hint's row of 27, so it starts about 1.5 below the row's
    // top.
    const auto hintRow = juce::roundToInt (l.hintTop + (lowerRowHeight - (float) copyButtonHeight) / 2.0f);
    copyButton.setBounds (getWidth() - copyButtonMargin - copyButtonWidth, hintRow, copyButtonWidth, copyButtonHeight);
    copyButton.setVisible (reason.isNotEmpty());
    repaint();
}

juce::String EmptyState::reportText() const
{
    return detail.isEmpty() ? reason : detail + "\n" + reason;
}

void EmptyState::copyReport() const
{
    juce::SystemClipboard::copyTextToClipboard (reportText());
}

juce::PopupMenu EmptyState::reportMenu()
{
    juce::PopupMenu menu;

    // The menu is shown asynchronously, so the panel may be gone by the time an item is chosen;
    // the pointer is then null and nothing is copied.
    if (reason.isNotEmpty())
        menu.addItem ("Copy report", [panel = juce::Component::SafePointer<EmptyState> (this)]
        {
            if (panel != nullptr)
                panel->copyReport();
        });

    return menu;
}

void EmptyState::showMenu (juce::Point<int> position)
{
    auto menu = reportMenu();

    if (menu.getNumItems() == 0)
        return;

    // The target component also sets a target area, its own bounds, so the 1 x 1 area at the
    // pointer has to be given after it.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
        juce::Rectangle<int> (1, 1).withPosition (localPointToGlobal (position))));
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

void EmptyState::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        showMenu (event.getPosition());
}

void EmptyState::mouseUp (const juce::MouseEvent& event)
{
    // A right-click's release is left out, as its press already opened the menu. The position of
    // the release decides, so dragging off the area abandons a click.
    if (! event.mods.isPopupMenu() && hitArea().contains (event.getPosition()) && onClick)
        onClick();
}
