/*
 * Checks the About panel's layout, painting, keys, focus and clicks, and the product details it
 * shows. fullInfo supplies a panel with every optional part, and single tests take parts away to
 * see the rest move. Painting is checked by drawing into a RecordingContext, from which
 * paintedRows gathers the glyphs into rows for comparison with positions from baselineOf. Most
 * tests call handlers directly; only the focus test sends its keys through a real window.
 */
#include "support/MouseEvents.h"
#include "support/RecordingContext.h"

#include "ui/AboutPanel.h"
#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProductDetails.h"

#include <QuarnLicenses.h>

#include <gtest/gtest.h>

#include <pluginterfaces/vst/vsttypes.h>

namespace
{
using testkit::RecordingContext;

quarn::AboutPanel::Info fullInfo()
{
    return { "MARROWICK AUDIO", "0.1.4", { "JUCE 7.0.5", "Steinberg VST3 SDK 3.7.2" }, "Dependencies:",
             "https://www.quarnostrel.com/marrowick/", "Some licence text" };
}

/** The top edge of each row of text the panel paints, in painting order, with its glyphs' colour. */
struct PaintedRow
{
    // The y of the recorded glyph bounds, which the tests compare with what baselineOf returns.
    float baseline;
    juce::Colour colour;
    std::vector<int> glyphs;
};

// Calls the panel's own paint, which does not draw child components, so the logo and the links
// never appear among the rows.
std::vector<PaintedRow> paintedRows (quarn::AboutPanel& panel)
{
    RecordingContext context;
    juce::Graphics g (context);
    g.reduceClipRegion (panel.getLocalBounds());
    panel.paint (g);

    std::vector<PaintedRow> rows;

    for (const auto& glyph : context.ofKind (RecordingContext::Kind::glyph))
    {
        // A glyph opens a new row when its y differs from the last row's by more than 0.01. Only
        // the last row is compared, so a row painted in two separate parts would count twice.
        if (rows.empty() || std::abs (rows.back().baseline - glyph.bounds.getY()) > 0.01f)
            rows.push_back ({ glyph.bounds.getY(), glyph.colour, {} });

        rows.back().glyphs.push_back (glyph.glyph);
    }

    return rows;
}

/** Where a centred row of `rowHeight` starting at `top` puts the baseline of a font. */
float baselineOf (const juce::Font& font, int top, int rowHeight)
{
    // Centres the font's height in the row and goes down by its ascent: a row at 186 of height 22
    // with a font of height 13 and ascent 10 gives 186 + 4.5 + 10 = 200.5.
    return (float) top + ((float) rowHeight - font.getHeight()) / 2.0f + font.getAscent();
}

//==============================================================================
TEST (AboutPanel, BuildsItsChildrenAndStartsHidden)
{
    quarn::AboutPanel panel (fullInfo());
    EXPECT_FALSE (panel.isVisible());
    EXPECT_TRUE (panel.getWantsKeyboardFocus());
    EXPECT_TRUE (panel.logo.isVisible());
    EXPECT_EQ (panel.logo.colour, quarn::Palette::text);
    EXPECT_EQ (panel.findChildWithID ("webLink"), &panel.webLink);
    EXPECT_TRUE (panel.webLink.isVisible());
    EXPECT_EQ (panel.webLink.url, "https://www.quarnostrel.com/marrowick/");
    EXPECT_EQ (panel.findChildWithID ("licensesLink"), &panel.licensesLink);
    // An assertion rather than an expectation, because the lines below dereference the view.
    ASSERT_NE (panel.licensesView, nullptr);
    EXPECT_EQ (panel.findChildWithID ("licensesView"), panel.licensesView.get());
    EXPECT_FALSE (panel.licensesView->isVisible());
    EXPECT_EQ (panel.licensesView->licenseText, "Some licence text");
}

TEST (AboutPanel, ContentHeightCountsOnlyTheRowsThatShow)
{
    struct Case { const char* name; std::function<void (quarn::AboutPanel::Info&)> change; int height; };

    // The heights add up from 152 for the fixed rows, 20 for the address, 19 for the heading and
    // for each of the two dependency lines, and 30 for the licences: 152 + 20 + 57 + 30 = 259.
    // Without dependency lines the heading goes as well, so 57 is lost and 202 remains.
    const Case cases[] = {
        { "everything",             [] (auto&) {},                                          259 },
        { "no licences",            [] (auto& i) { i.licenses = {}; },                      229 },
        { "no address",             [] (auto& i) { i.url = {}; },                           239 },
        { "no heading",             [] (auto& i) { i.dependenciesHeading = {}; },           240 },
        { "heading, no lines",      [] (auto& i) { i.dependencies.clear(); },               202 },
        { "nothing optional",       [] (auto& i) { i = { "X", "1", {}, {}, {}, {} }; },     152 },
    };

    for (const auto& c : cases)
    {
        auto info = fullInfo();
        c.change (info);
        quarn::AboutPanel panel (info);
        EXPECT_EQ (panel.getContentHeight(), c.height) << c.name;
    }
}

TEST (AboutPanel, LaysOutTheBlockCentredIn600By400)
{
    quarn::AboutPanel panel (fullInfo());
    panel.setSize (600, 400);
    // (400 - 259) / 2 is 70.5, cut to 70.
    EXPECT_EQ (panel.getContentTop(), 70);

    const auto art = panel.logo.artBounds;
    // The logo is always 64 high here, and its width follows the proportions of the art.
    const auto logoWidth = juce::roundToInt (64.0f * art.getWidth() / art.getHeight());
    EXPECT_EQ (panel.logo.getBounds(), juce::Rectangle<int> ((600 - logoWidth) / 2, 70, logoWidth, 64));

    const auto font = quarn::Fonts::regular (13.0f);
    // The link shows the address without its scheme and its closing slash, and is 2 pixels wider
    // than that text.
    const auto webWidth = juce::roundToInt (quarn::layoutStringBounds (font, "www.quarnostrel.com/marrowick").getWidth()) + 2;
    // 208 is the block's top at 70 plus 138 for the logo area, the title and the version row.
    EXPECT_EQ (panel.webLink.getBounds(), juce::Rectangle<int> ((600 - webWidth) / 2, 208, webWidth, 20));

    const auto licencesWidth = juce::roundToInt (quarn::layoutStringBounds (font, "Licenses").getWidth()) + 12;
    // The last dependency row ends at 299, and 10 pixels of space bring the link to 309.
    EXPECT_EQ (panel.licensesLink.getBounds(), juce::Rectangle<int> ((600 - licencesWidth) / 2, 309, licencesWidth, 20));
    EXPECT_EQ (panel.licensesView->getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
}

TEST (AboutPanel, PaintsEachRowInItsPlace)
{
    quarn::AboutPanel panel (fullInfo());
    panel.setSize (600, 400);

    const auto title = quarn::Fonts::medium (18.0f).withExtraKerningFactor (0.14f);
    const auto body = quarn::Fonts::regular (13.0f);
    const auto hint = quarn::Fonts::regular (10.0f).withExtraKerningFactor (0.08f);

    // Holds the fonts by reference, so they have to outlive the table, as the locals above do.
    struct Expected { const juce::Font& font; const char* text; int top, height; juce::Colour colour; };
    // From the version row's end at 208 to the heading at 242 lie the address link, 20 high, and a
    // gap of 14. The hint is placed from the bottom edge instead: 400 - 36 = 364.
    const Expected expected[] = {
        { title, "MARROWICK AUDIO",          162, 24, quarn::Palette::strong },
        { body,  "Version 0.1.4",            186, 22, quarn::Palette::text },
        { body,  "Dependencies:",            242, 19, quarn::Palette::text },
        { body,  "JUCE 7.0.5",               261, 19, quarn::Palette::muted },
        { body,  "Steinberg VST3 SDK 3.7.2", 280, 19, quarn::Palette::muted },
        { hint,  "click anywhere to close",  364, 36, quarn::Palette::muted.withMultipliedAlpha (0.7f) },
    };

    const auto rows = paintedRows (panel);
    // Stops the test on a mismatch, since the loop indexes both lists together.
    ASSERT_EQ (rows.size(), std::size (expected));

    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (expected[i].text);
        EXPECT_NEAR (rows[i].baseline, baselineOf (expected[i].font, expected[i].top, expected[i].height), 0.01f);
        EXPECT_EQ (rows[i].colour, expected[i].colour);
        EXPECT_EQ (rows[i].glyphs, RecordingContext::glyphsOf (expected[i].font, expected[i].text));
    }
}

TEST (AboutPanel, WithoutAnAddressTheRowsBelowMoveUp)
{
    auto info = fullInfo();
    info.url = {};
    quarn::AboutPanel panel (info);
    panel.setSize (600, 400);

    // The block is now 239 high, and (400 - 239) / 2 is 80.5, cut to 80.
    EXPECT_EQ (panel.getContentTop(), 80);
    EXPECT_FALSE (panel.webLink.isVisible());
    // The hidden link still gets its place, right below the version row.
    EXPECT_EQ (panel.webLink.getY(), 80 + 138);

    const auto rows = paintedRows (panel);
    ASSERT_EQ (rows.size(), 6u);
    // Row 2 is the heading, after the title and the version. It starts at 232, with the gap of 14
    // still there but without the 20 of the link.
    EXPECT_NEAR (rows[2].baseline, baselineOf (quarn::Fonts::regular (13.0f), 80 + 92 + 24 + 22 + 14, 19), 0.01f);
}

TEST (AboutPanel, WithoutLicencesThereIsNoLinkNorView)
{
    auto info = fullInfo();
    info.licenses = {};
    quarn::AboutPanel panel (info);
    panel.setSize (600, 400);

    EXPECT_EQ (panel.licensesView, nullptr);
    EXPECT_EQ (panel.findChildWithID ("licensesLink"), nullptr);
    EXPECT_EQ (panel.getContentTop(), (400 - 229) / 2);

    // Opening hides the licences view when there is one, so it must also work with none.
    panel.open();
    EXPECT_TRUE (panel.isVisible());
}

TEST (AboutPanel, APanelShorterThanTheBlockStartsAboveItsTop)
{
    quarn::AboutPanel panel (fullInfo());
    panel.setSize (600, 200);
    // Integer division cuts towards zero: -59 / 2 is -29, not -30.
    EXPECT_EQ (panel.getContentTop(), (200 - 259) / 2);
    EXPECT_EQ (panel.logo.getY(), -29);

    // Title, version, heading and both dependency rows still fit; the hint is always drawn.
    EXPECT_EQ (paintedRows (panel).size(), 6u);

    // The block now starts at -114, far above the panel, so the hint is the one row sure to be
    // there, and it is painted last.
    panel.setSize (600, 30);
    const auto rows = paintedRows (panel);
    ASSERT_FALSE (rows.empty());
    EXPECT_EQ (rows.back().glyphs, RecordingContext::glyphsOf (quarn::Fonts::regular (10.0f).withExtraKerningFactor (0.08f),
                                                               "click anywhere to close"));
}

//==============================================================================
TEST (AboutPanel, TheLicencesLinkFillsTheViewOnceAndShowsItFromTheTop)
{
    quarn::AboutPanel panel (fullInfo());
    panel.setSize (600, 400);
    auto& view = *panel.licensesView;
    // The text is put in by the first click, not when the panel is built.
    EXPECT_TRUE (view.textEditor.isEmpty());

    panel.licensesLink.onClick();
    EXPECT_TRUE (view.isVisible());
    EXPECT_EQ (view.textEditor.getText(), "Some licence text");
    // The last child is the frontmost, so the view covers everything else in the panel.
    EXPECT_EQ (panel.getIndexOfChildComponent (&view), panel.getNumChildComponents() - 1);

    // Marks the editor: had the second click filled it again, the original text would be back. The
    // caret is moved away from 0 so that its return can be seen.
    view.textEditor.setText ("changed", false);
    view.textEditor.setCaretPosition (4);
    view.setVisible (false);
    panel.licensesLink.onClick();
    EXPECT_EQ (view.textEditor.getText(), "changed");
    EXPECT_EQ (view.textEditor.getCaretPosition(), 0);
}

TEST (AboutPanel, OpeningAlwaysStartsWithoutTheLicences)
{
    quarn::AboutPanel panel (fullInfo());
    panel.licensesLink.onClick();
    ASSERT_TRUE (panel.licensesView->isVisible());

    panel.open();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_FALSE (panel.licensesView->isVisible());
}

TEST (AboutPanel, OnlyAPlainEscapeCloses)
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    struct Case { KeyPress key; bool closes; };
    const Case cases[] = {
        { KeyPress (KeyPress::escapeKey), true },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::shiftModifier, 0), false },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::ctrlModifier, 0), false },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::altModifier, 0), false },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::commandModifier, 0), false },
        { KeyPress ('x'), false },
    };

    // A new panel for each key, because one that closes would stay hidden for the next case.
    for (const auto& c : cases)
    {
        quarn::AboutPanel panel (fullInfo());
        panel.setVisible (true);
        // The result tells JUCE whether the key was used; false lets it travel on to the parent
        // component.
        EXPECT_EQ (panel.keyPressed (c.key), c.closes) << c.key.getTextDescription();
        EXPECT_EQ (panel.isVisible(), ! c.closes) << c.key.getTextDescription();
    }
}

TEST (AboutPanel, EscapeInTheLicencesReturnsToThePanelAndASecondEscapeClosesIt)
{
    quarn::AboutPanel panel (fullInfo());
    panel.setSize (600, 400);
    panel.setVisible (true);
    panel.licensesLink.onClick();

    // The view must report the key as used, or the same Escape would go on to the panel and close
    // that too.
    EXPECT_TRUE (panel.licensesView->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.licensesView->isVisible());
    EXPECT_TRUE (panel.isVisible());

    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
}

TEST (AboutPanel, KeyboardFocusFollowsThePanelThroughTheRealKeyPath)
{
    // On the desktop, keys reach the focused component through the window's peer, as a
    // user's do.
    juce::Component window;
    // Declared after the window, so it is destroyed first and leaves its parent while that still
    // exists.
    quarn::AboutPanel panel (fullInfo());
    window.addAndMakeVisible (panel);
    window.setSize (600, 400);
    panel.setBounds (window.getLocalBounds());
    // addAndMakeVisible has just shown it; hidden again, it is shown and focused by open alone.
    panel.setVisible (false);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    window.toFront (true);

    panel.open();
    EXPECT_TRUE (panel.hasKeyboardFocus (false)) << "opening takes the focus";

    panel.licensesLink.onClick();
    // Passing true also accepts focus on a child of the view, such as its text editor.
    EXPECT_TRUE (panel.licensesView->hasKeyboardFocus (true));

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.licensesView->isVisible());
    EXPECT_TRUE (panel.hasKeyboardFocus (false)) << "closing the licences gives the focus back";

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible()) << "the second Escape closes the panel";
    window.removeFromDesktop();
}

TEST (AboutPanel, ClicksOnTheBackgroundCloseButClicksOnTheLogoDoNot)
{
    quarn::AboutPanel panel (fullInfo());
    panel.setSize (600, 400);
    panel.setVisible (true);

    const auto onLogo = panel.logo.getBounds().getCentre();
    // Same height as the logo's centre but 10 pixels left of its edge, so the point hits the panel
    // itself.
    const auto besideLogo = panel.logo.getBounds().getCentre().withX (panel.logo.getX() - 10);
    EXPECT_EQ (panel.getComponentAt (onLogo), &panel.logo);
    EXPECT_EQ (panel.getComponentAt (besideLogo), &panel);

    // Sent straight to the logo, which must not pass it on as a click that closes the panel.
    panel.logo.mouseUp (testkit::mouseEventAt (panel.logo, { 5, 5 }));
    EXPECT_TRUE (panel.isVisible());

    panel.mouseUp (testkit::mouseEventAt (panel, besideLogo.toFloat()));
    EXPECT_FALSE (panel.isVisible());
}

//==============================================================================
TEST (ProductDetails, DependenciesNameTheVersionsActuallyBuiltWith)
{
    const auto lines = quarn::builtWithDependencies();
    ASSERT_EQ (lines.size(), 2);
    // JUCE reports its version with the prefix "JUCE v", which is cut off to leave the bare
    // number, as in "JUCE 7.0.5".
    EXPECT_EQ (lines[0], "JUCE " + juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("JUCE v", false, false));
    EXPECT_EQ ("VST " + lines[1].fromFirstOccurrenceOf ("Steinberg VST3 SDK ", false, false), kVstVersionString);
}

TEST (ProductDetails, TheLicenceTextIsTheCompiledInResource)
{
    const auto text = quarn::embeddedLicenseText();
    // Comparing bytes rather than characters shows that no part of the resource was lost or
    // changed in length when it became a string.
    EXPECT_EQ ((int) text.getNumBytesAsUTF8(), QuarnLicenses::thirdpartylicenses_txtSize);
    EXPECT_TRUE (text.startsWith ("Third-party software"));
}

TEST (ProductDetails, TheWebPageIsAnAddressTheLinkCanShow)
{
    const auto url = quarn::productWebPage();
    EXPECT_TRUE (url.startsWith ("https://"));
    // An address the link could not shorten for display would give an empty text and fail here.
    EXPECT_TRUE (quarn::WebLink (url).getShownText().isNotEmpty());
}
} // namespace
