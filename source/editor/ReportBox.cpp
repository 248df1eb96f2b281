/*
 * Shows report lines at their full width inside a viewport, with the box painting the background
 * and a child component the text. The child reads the box's own line array by reference, so the
 * text exists once. New lines and a new box size both lead to fitContent(), which measures the
 * text and sizes the child the viewport scrolls over.
 */
#include "ReportBox.h"

#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace
{
constexpr float cornerSize = 4.0f;
constexpr int scrollBarThickness = 8;

/** The size that holds every one of `lines` whole. */
juce::Point<int> wholeSizeOf (const juce::StringArray& lines)
{
    float widest = 0.0f;

    // The right edge, unlike the width, also counts an offset of the glyphs from where the text
    // starts.
    for (const auto& line : lines)
        widest = juce::jmax (widest, quarn::glyphStringBounds (ReportBox::font(), line).getRight());

    return { (int) std::ceil (widest + 2.0f * ReportBox::padding),
             (int) std::ceil ((float) lines.size() * ReportBox::lineHeight + 2.0f * ReportBox::padding) };
}
} // namespace

/** The lines at their whole width, which the view scrolls over. */
class ReportBox::Lines : public juce::Component
{
public:
    explicit Lines (ReportBox& boxToShow) : box (boxToShow) {}

    void paint (juce::Graphics& g) override
    {
        g.setColour (quarn::Palette::text);
        g.setFont (font());
        auto top = padding;

        for (const auto& line : box.lines)
        {
            g.drawText (line, juce::Rectangle<float> (padding, top, (float) getWidth(), lineHeight), juce::Justification::centredLeft, false);
            top += lineHeight;
        }
    }

    void mouseDown (const juce::MouseEvent& event) override
    {
        // The event arrives in the coordinates of the scrolled child, so it is converted to the
        // box's before onMenu, which may be unset, gets it.
        if (event.mods.isPopupMenu() && box.onMenu)
            box.onMenu (event.getEventRelativeTo (&box).getPosition());
    }

private:
    ReportBox& box;
};

//==============================================================================
ReportBox::ReportBox() : content (std::make_unique<Lines> (*this))
{
    view.setScrollBarThickness (scrollBarThickness);
    // With false the viewport does not own the child; the unique_ptr does.
    view.setViewedComponent (content.get(), false);
    view.getHorizontalScrollBar().setColour (juce::ScrollBar::thumbColourId, quarn::Palette::muted);
    view.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, quarn::Palette::muted);
    addAndMakeVisible (view);
}

ReportBox::~ReportBox()
{
    // `content` is declared after `view` and so destroyed first; the viewport lets go of it before
    // that.
    view.setViewedComponent (nullptr, false);
}

juce::Font ReportBox::font()
{
    return quarn::Fonts::fixedWidth (12.0f);
}

void ReportBox::setLines (const juce::StringArray& newLines)
{
    // Equal lines return early, which keeps the reader's scroll position.
    if (newLines == lines)
        return;

    lines = newLines;
    fitContent();
    view.setViewPosition (0, 0);
    repaint();
}

float ReportBox::heightFor (const juce::StringArray& lines, float width)
{
    const auto size = wholeSizeOf (lines);
    // Ten lines take 10 * 16 + 12 = 172 pixels, or 180 when the widest exceeds `width` and a
    // horizontal bar is needed.
    return (float) size.y + ((float) size.x > width ? (float) scrollBarThickness : 0.0f);
}

void ReportBox::paint (juce::Graphics& g)
{
    g.setColour (quarn::Palette::surface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerSize);
}

void ReportBox::resized()
{
    view.setBounds (getLocalBounds());
    fitContent();
}

void ReportBox::fitContent()
{
    // Narrower or lower than the box, the lines still fill it, so that a right-click anywhere
    // in it reaches them.
    const auto size = wholeSizeOf (lines);
    // In a 200 x 100 box, text of 300 x 60 gives a child of 300 x 92: the horizontal bar takes 8
    // pixels, and a height of 100 would bring up a needless vertical bar.
    content->setSize (juce::jmax (size.x, getWidth()), juce::jmax (size.y, getHeight() - (size.x > getWidth() ? scrollBarThickness : 0)));
}
