/*
 * Shows a centred block of product details over the whole panel, with an optional licence view on
 * top. getContentHeight() adds up the rows and getContentTop() centres them; paint() draws the
 * text from there, while resized() places the logo and links in the gaps paint() leaves. The three
 * share the row constants and the same conditions on `info`, so a row added or resized in one has
 * to change in the others too. Without licence text `licensesView` stays null.
 */
#include "ui/AboutPanel.h"

#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace quarn
{
namespace
{
// Includes the space under the logo: 92 - 64 leaves 28 before the title.
constexpr int logoArea = 92;
constexpr int logoHeight = 64;
constexpr int titleRow = 24;
constexpr int versionRow = 22;
constexpr int linkRow = 20;
constexpr int gap = 14;
constexpr int dependencyRow = 19;
constexpr int licensesRow = 30;
constexpr int hintBand = 36;

/** Draws one centred row of text and moves down past it; a row that no longer fits gets
    whatever height is left, down to nothing. */
struct RowWriter
{
    juce::Graphics& g;
    int width;
    int y;
    int remaining;

    void write (const juce::String& text, int rowHeight)
    {
        const auto h = juce::jmin (remaining, rowHeight);
        g.drawText (text, 0, y, width, h, juce::Justification::centred, true);
        skip (rowHeight);
    }

    void skip (int rowHeight)
    {
        const auto h = juce::jmin (remaining, rowHeight);
        y += h;
        remaining -= h;
    }
};
} // namespace

// `info` is declared before `webLink`, so `info.url` is already filled when the link is built;
// `infoToShow` has been moved from by then.
AboutPanel::AboutPanel (Info infoToShow)
    : info (std::move (infoToShow)),
      logo (Palette::text),
      webLink (info.url)
{
    setWantsKeyboardFocus (true);
    setVisible (false);

    addAndMakeVisible (logo);

    webLink.setComponentID ("webLink");
    addChildComponent (webLink);
    webLink.setVisible (info.url.isNotEmpty());

    // Leaves `licensesView` null and the licences link unadded, which open() and resized() check
    // for.
    if (info.licenses.isEmpty())
        return;

    licensesLink.setComponentID ("licensesLink");
    licensesLink.onClick = [this] { showLicenses(); };
    addAndMakeVisible (licensesLink);

    licensesView = std::make_unique<LicensesView> (info.licenses);
    licensesView->setComponentID ("licensesView");
    licensesView->onClose = [this]
    {
        // Hands focus back so that Escape reaches the panel again; a component that is not showing
        // cannot take it.
        if (isShowing())
            grabKeyboardFocus();
    };
    addChildComponent (*licensesView);
}

void AboutPanel::open()
{
    // Closing the panel hides only the panel itself, so the licence view may still be marked
    // visible from last time.
    if (licensesView != nullptr)
        licensesView->setVisible (false);

    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

bool AboutPanel::hasHeadingRow() const
{
    return info.dependenciesHeading.isNotEmpty() && ! info.dependencies.isEmpty();
}

int AboutPanel::getContentHeight() const
{
    // With a web page, three dependencies under a heading and licences: 92 + 24 + 22 + 14 + 20 +
    // 57 + 19 + 30 = 278.
    return logoArea + titleRow + versionRow + gap
         + (info.url.isNotEmpty() ? linkRow : 0)
         + dependencyRow * info.dependencies.size()
         + (hasHeadingRow() ? dependencyRow : 0)
         + (info.licenses.isNotEmpty() ? licensesRow : 0);
}

int AboutPanel::getContentTop() const
{
    // For 278 of content, a panel 400 high starts at 61 and one 200 high at -39, cutting both ends
    // equally.
    return (getHeight() - getContentHeight()) / 2;
}

// Reached only through the link's onClick, which is set up together with `licensesView`, so the
// view is not null here.
void AboutPanel::showLicenses()
{
    licensesView->setVisible (true);
    licensesView->toFront (false);

    // Filled on first use: most panels are never asked for their licences.
    auto& text = licensesView->textEditor;

    if (text.isEmpty())
        text.setText (licensesView->licenseText, false);

    // The editor keeps its text between openings, so each one has to go back to the start.
    text.moveCaretToTop (false);

    if (licensesView->isShowing())
        text.grabKeyboardFocus();
}

//==============================================================================
void AboutPanel::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    const auto contentHeight = getContentHeight();
    const auto area = juce::jmin (contentHeight, logoArea);
    RowWriter rows { g, getWidth(), getContentTop() + area, contentHeight - area };

    g.setColour (Palette::strong);
    g.setFont (Fonts::medium (18.0f).withExtraKerningFactor (0.14f));
    rows.write (info.name, titleRow);

    g.setColour (Palette::text);
    g.setFont (Fonts::regular (13.0f));
    rows.write ("Version " + info.version, versionRow);

    // The link is a child component that draws itself; this keeps its row free, where resized()
    // puts it.
    if (info.url.isNotEmpty())
        rows.skip (linkRow);

    rows.skip (gap);

    if (hasHeadingRow())
        rows.write (info.dependenciesHeading, dependencyRow);

    g.setColour (Palette::muted);

    for (const auto& dependency : info.dependencies)
        rows.write (dependency, dependencyRow);

    // Pinned to the bottom edge and not counted in getContentHeight().
    const auto hint = juce::jmin (getHeight(), hintBand);
    g.setColour (Palette::muted.withMultipliedAlpha (0.7f));
    g.setFont (Fonts::regular (10.0f).withExtraKerningFactor (0.08f));
    g.drawText ("click anywhere to close", 0, getHeight() - hint, getWidth(), hint, juce::Justification::centred, true);
}

void AboutPanel::resized()
{
    const auto w = getWidth();
    const auto top = getContentTop();

    const auto art = logo.artBounds;
    // Keeps the artwork's proportions: art of 200 by 100 becomes 128 by 64. Art without height
    // gets width 0 instead of a division by zero.
    const auto logoWidth = art.getHeight() > 0.0f ? juce::roundToInt ((float) logoHeight * art.getWidth() / art.getHeight())
                                                   : 0;
    logo.setBounds ((w - logoWidth) / 2, top, logoWidth, logoHeight);

    const auto linkFont = Fonts::regular (13.0f);
    // The 2 extra pixels make up for a width that was rounded down.
    const auto webWidth = juce::roundToInt (layoutStringBounds (linkFont, webLink.getShownText()).getWidth()) + 2;
    webLink.setBounds ((w - webWidth) / 2, top + logoArea + titleRow + versionRow, webWidth, linkRow);

    if (licensesView == nullptr)
        return;

    const auto licensesWidth = juce::roundToInt (layoutStringBounds (linkFont, licensesLink.linkText).getWidth()) + 12;
    // Sits at the bottom of its 30-high row, leaving 10 above it as a gap after the dependencies.
    licensesLink.setBounds ((w - licensesWidth) / 2, top + getContentHeight() - linkRow, licensesWidth, linkRow);
    licensesView->setBounds (getLocalBounds());
}

void AboutPanel::mouseUp (const juce::MouseEvent&)
{
    setVisible (false);
}

bool AboutPanel::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets the key travel on to the parent component.
    if (! isPlainEscape (key))
        return false;

    setVisible (false);
    return true;
}
} // namespace quarn
