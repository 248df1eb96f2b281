/*
 * Checks the embedded logo and licence text, then the view that presents such a text. The resource
 * tests look data up by name and parse the licence file into sections, so a missing or empty
 * section fails here. The view tests build a fresh view, size it or send it keys and clicks
 * directly, and read its child components, while painting goes to a recording context instead of a
 * screen. Closing follows one order throughout: the view hides, then onClose is called.
 */
#include "support/RecordingContext.h"

#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/LicensesView.h"
#include "ui/Palette.h"

#include <QuarnAssets.h>
#include <QuarnLicenses.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST (Resources, LogoIsFoundByItsResourceNameOnly)
{
    // Starts at a value no lookup would report, so the size checks below prove that it was
    // written.
    int size = -1;
    const auto* logo = QuarnAssets::getNamedResource ("logo_svg", size);
    ASSERT_NE (logo, nullptr);
    EXPECT_EQ (logo, QuarnAssets::logo_svg);
    EXPECT_EQ (size, QuarnAssets::logo_svgSize);
    EXPECT_GT (size, 0);
    EXPECT_TRUE (juce::String::fromUTF8 (logo, size).contains ("<svg"));

    // Near misses: the file name instead of the resource name, a resource of the other namespace,
    // a trailing space, and null. A miss must return null and also set the size to 0.
    for (const char* other : { "logo.svg", "thirdpartylicenses_txt", "", "logo_svg ", (const char*) nullptr })
    {
        size = -1;
        EXPECT_EQ (QuarnAssets::getNamedResource (other, size), nullptr) << (other != nullptr ? other : "null");
        EXPECT_EQ (size, 0);
    }
}

// A lookup compares hashes and not the names themselves, so a name that was never compiled in can
// still find the logo. A new resource therefore needs a name whose hash differs from those already
// in the table.
TEST (Resources, LookupGoesByTheNameHash)
{
    // "vg" and "wH" hash alike (31·118 + 103 = 31·119 + 72), so these names are one to the table.
    int size = 0;
    EXPECT_EQ (QuarnAssets::getNamedResource ("logo_swH", size), QuarnAssets::logo_svg);
    EXPECT_EQ (size, QuarnAssets::logo_svgSize);
}

TEST (Resources, LicenceTextIsCompiledInWithItsFileName)
{
    int size = 0;
    const auto* text = QuarnLicenses::getNamedResource ("thirdpartylicenses_txt", size);
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (size, QuarnLicenses::thirdpartylicenses_txtSize);

    const auto licences = juce::String::fromUTF8 (text, size);
    // The newlines on both sides make this match a whole line, not a mention of the name within a
    // sentence.
    EXPECT_TRUE (licences.contains ("\nJUCE\n"));
    EXPECT_TRUE (licences.contains ("\nSteinberg VST3 SDK\n"));

    EXPECT_EQ (QuarnLicenses::namedResourceListSize, 1);
    EXPECT_STREQ (QuarnLicenses::namedResourceList[0], "thirdpartylicenses_txt");
    EXPECT_STREQ (QuarnLicenses::getNamedResourceOriginalFilename ("thirdpartylicenses_txt"), "third-party-licenses.txt");
    EXPECT_STREQ (QuarnAssets::getNamedResourceOriginalFilename ("logo_svg"), "logo.svg");

    // This lookup takes resource names too: passing the original file name, or a name cut short by
    // one letter, gives null.
    for (const char* other : { "logo_svg", "third-party-licenses.txt", "thirdpartylicenses_tx", "", (const char*) nullptr })
        EXPECT_EQ (QuarnLicenses::getNamedResourceOriginalFilename (other), nullptr) << (other != nullptr ? other : "null");
}

TEST (Resources, EverySectionIsNamedBetweenTwoRulesAndHasAText)
{
    int size = 0;
    const auto* text = QuarnLicenses::getNamedResource ("thirdpartylicenses_txt", size);
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (text, size));

    // The minimum length also rejects empty lines and short runs of "=" inside a licence text.
    auto isRule = [] (const juce::String& line) { return line.length() >= 10 && line.containsOnly ("="); };
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_FALSE (lines[0].isEmpty());
    EXPECT_FALSE (isRule (lines[0]));

    juce::StringArray sections;

    // Slides a window of three lines over the text: rule, name, rule. The bound keeps i + 2 inside
    // the array. Windows overlap, so a one-line text placed directly between two rules would be
    // taken for a section name as well; a blank line next to a rule prevents that.
    for (int i = 0; i + 2 < lines.size(); ++i)
    {
        if (isRule (lines[i]) && ! lines[i + 1].isEmpty() && isRule (lines[i + 2]))
        {
            sections.add (lines[i + 1]);
            int bodyLines = 0;

            // The text runs from below the closing rule to the next rule or the end of the file.
            // Lines of white space alone do not count.
            for (int j = i + 3; j < lines.size() && ! isRule (lines[j]); ++j)
                bodyLines += lines[j].trim().isNotEmpty() ? 1 : 0;

            EXPECT_GT (bodyLines, 0) << lines[i + 1];
        }
    }

    // What the plug-ins contain (the framework, the SDK and the extensions it bundles) and the
    // libraries they link, plus the licence text the first two refer to.
    EXPECT_EQ (sections, juce::StringArray ({ "JUCE", "Steinberg VST3 SDK", "PreSonus Plug-In Extensions", "FreeType",
                                              "libpng", "The Independent JPEG Group's software (libjpeg-turbo)", "zlib",
                                              "GNU General Public License version 3" }));
}

//==============================================================================
struct LayoutCase
{
    // The size given to the view. The link's left edge and width are missing from the expected
    // values below because they depend on the measured text.
    int w, h;
    juce::Rectangle<int> editor;
    int backTop, backHeight;
};

TEST (LicensesView, LaysOutHeaderTextAndFooter)
{
    // The link is 12 wider than its rounded text width.
    const auto bw = juce::roundToInt (quarn::layoutStringBounds (quarn::Fonts::regular (13.0f), "Back").getWidth()) + 12;

    // The header takes 56 and the footer 48, so at height 600 the editor gets 600 - 104 = 496 and
    // the link sits at 552 + (48 - 22) / 2 = 565. The editor is the width less 20 on both sides,
    // up to 600, a limit reached at exactly 640. In short views the header takes its share first,
    // then the footer, then the editor: at height 100 the footer gets the remaining 44 and the
    // editor nothing.
    const LayoutCase cases[] = {
        { 1000, 600, { 200, 56, 600, 496 }, 565, 22 },
        { 500, 600,  { 20, 56, 460, 496 },  565, 22 },
        { 640, 300,  { 20, 56, 600, 196 },  265, 22 },
        { 639, 300,  { 20, 56, 599, 196 },  265, 22 },
        { 500, 40,   { 20, 40, 460, 0 },    40 - 11, 22 },
        { 20, 100,   { 10, 56, 0, 0 },      56 + (44 - 22) / 2, 22 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        quarn::LicensesView view ("text");
        view.setSize (c.w, c.h);
        EXPECT_EQ (view.textEditor.getBounds(), c.editor);
        EXPECT_EQ (view.backLink.getBounds(), juce::Rectangle<int> ((c.w - bw) / 2, c.backTop, bw, c.backHeight));
    }
}

TEST (LicensesView, StartsHiddenWithAnEmptyReadOnlyTextArea)
{
    quarn::LicensesView view ("Some licence");
    EXPECT_FALSE (view.isVisible());
    EXPECT_TRUE (view.getWantsKeyboardFocus());
    EXPECT_EQ (view.licenseText, "Some licence");
    // Construction stores the text in licenseText and leaves the editor empty.
    EXPECT_TRUE (view.textEditor.isEmpty());
    EXPECT_TRUE (view.textEditor.isReadOnly());
    EXPECT_TRUE (view.textEditor.isMultiLine());
    EXPECT_FALSE (view.textEditor.isCaretVisible());
    EXPECT_FALSE (view.textEditor.isPopupMenuEnabled());
    EXPECT_EQ (view.textEditor.getComponentID(), "licensesText");
    EXPECT_EQ (view.backLink.getComponentID(), "licensesBack");
    EXPECT_EQ (view.backLink.linkText, "Back");
    // isVisible reports a component's own flag, so the children are visible although their parent
    // is hidden.
    EXPECT_TRUE (view.textEditor.isVisible());
    EXPECT_TRUE (view.backLink.isVisible());
    EXPECT_EQ (view.textEditor.findColour (juce::TextEditor::textColourId), quarn::Palette::text);
    EXPECT_EQ (view.textEditor.findColour (juce::TextEditor::backgroundColourId), juce::Colours::transparentBlack);
}

TEST (LicensesView, BackHidesTheViewAndThenCallsOnClose)
{
    quarn::LicensesView view ("text");
    view.setVisible (true);
    // Starts as true so that the last check fails if onClose never runs. The callback records the
    // visibility at the moment of the call, which proves the order.
    bool wasVisibleOnClose = true;
    int closes = 0;
    view.onClose = [&] { ++closes; wasVisibleOnClose = view.isVisible(); };

    view.backLink.onClick();
    EXPECT_FALSE (view.isVisible());
    EXPECT_EQ (closes, 1);
    EXPECT_FALSE (wasVisibleOnClose);
}

TEST (LicensesView, OnlyAPlainEscapeCloses)
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    // "closes" says whether the view hides and calls onClose; "used" is what keyPressed returns.
    // They differ for the command key combinations, which are consumed without closing. An unused
    // key returns false, so JUCE can offer it to the parent.
    struct Case { KeyPress key; bool closes, used; };
    const Case cases[] = {
        { KeyPress (KeyPress::escapeKey), true, true },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::commandModifier, 0), false, true },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::shiftModifier, 0), false, false },
        { KeyPress (KeyPress::escapeKey, ModifierKeys::altModifier, 0), false, false },
        { KeyPress ('q', ModifierKeys::commandModifier, 0), false, true },
        { KeyPress (KeyPress::downKey), false, false },
        { KeyPress ('x'), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription());
        quarn::LicensesView view ("text");
        view.setVisible (true);
        int closes = 0;
        view.onClose = [&] { ++closes; };

        EXPECT_EQ (view.keyPressed (c.key), c.used);
        EXPECT_EQ (view.isVisible(), ! c.closes);
        EXPECT_EQ (closes, c.closes ? 1 : 0);
    }
}

// A false return lets JUCE offer the key to the parent component, so Escape can still reach the
// view while the text area has the focus.
TEST (LicensesView, TheTextAreaPassesOnEveryKeyButCopyAndSelectAll)
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    quarn::LicensesView view ("text");
    view.textEditor.setText ("line one\nline two", false);

    for (const auto& key : { KeyPress ('x'), KeyPress (KeyPress::downKey), KeyPress (KeyPress::pageDownKey),
                             KeyPress (KeyPress::escapeKey), KeyPress (KeyPress::backspaceKey) })
        EXPECT_FALSE (view.textEditor.keyPressed (key)) << key.getTextDescription();

    EXPECT_TRUE (view.textEditor.keyPressed (KeyPress ('a', ModifierKeys::commandModifier, 0)));
    // Neither the backspace nor the plain letter sent above may have edited the text.
    EXPECT_EQ (view.textEditor.getText(), "line one\nline two");
}

TEST (LicensesView, PaintsTheTitleInTheHeader)
{
    quarn::LicensesView view ("text");
    view.setSize (400, 300);

    testkit::RecordingContext context;
    juce::Graphics g (context);
    // paint is called directly here, so the clip that JUCE would normally set has to be set by
    // hand.
    g.reduceClipRegion (view.getLocalBounds());
    view.paint (g);

    ASSERT_FALSE (context.operations.empty());
    // The background has to come first, or it would cover the title.
    EXPECT_EQ (context.operations[0].colour, quarn::Palette::background);
    EXPECT_EQ (context.drawnGlyphs(),
               testkit::RecordingContext::glyphsOf (quarn::Fonts::medium (14.5f).withExtraKerningFactor (0.16f), "LICENSES"));

    for (const auto& glyph : context.ofKind (testkit::RecordingContext::Kind::glyph))
    {
        // 56 is the header height, where the text area begins in the layout cases above.
        EXPECT_LT (glyph.bounds.getY(), 56.0f);
        EXPECT_EQ (glyph.colour, quarn::Palette::strong);
    }
}
} // namespace
