/*
 * Builds logos from small generated SVGs and checks how quarn::Logo cuts them into a fixed part
 * and animated letters, fits them into its component and answers the mouse. The plain tests pass
 * path data through logoFrom and compare the bounds of fixedPath and letters with rectangles
 * worked out by hand. The LogoHover fixture gives each test a fresh two-letter logo, and its
 * moveTo turns artwork coordinates into component coordinates before it sends a mouse move.
 * Painting is checked on what a RecordingContext collects, where the fixed path comes first and
 * the letters follow in order.
 */
#include "support/MouseEvents.h"
#include "support/RecordingContext.h"

#include "ui/Logo.h"
#include "ui/Palette.h"

#include <QuarnAssets.h>

#include <gtest/gtest.h>

namespace
{
using testkit::mouseEventAt;

// Fixtures are drawn without a view box, so artwork coordinates are the SVG's own numbers.
std::unique_ptr<quarn::Logo> logoFrom (const juce::String& paths)
{
    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"100\">" + paths + "</svg>";
    // The UTF-8 text is a local that dies on return, so the logo has to finish reading it inside
    // its constructor.
    const auto utf8 = svg.toStdString();
    return std::make_unique<quarn::Logo> (quarn::Palette::text, utf8.data(), utf8.size());
}

// Gives one closed rectangle as a sub-path. After the absolute start the steps are relative, and Z
// draws the left side. The trailing space lets several rectangles be joined with + into the data
// of a single path element.
juce::String rect (float x, float y, float w, float h)
{
    return "M" + juce::String (x) + " " + juce::String (y) + " h" + juce::String (w) + " v" + juce::String (h)
         + " h" + juce::String (-w) + " Z ";
}

juce::String pathElement (const juce::String& d)
{
    return "<path d=\"" + d + "\"/>";
}

// A 60 x 60 mark: a central dot, one part per quadrant and a second part in the upper right.
const auto mark = rect (28, 28, 4, 4)                                   // central: never animates
                + rect (0, 0, 18, 18) + rect (40, 0, 20, 8) + rect (50, 20, 4, 4)
                + rect (0, 42, 18, 18) + rect (42, 42, 18, 18);

// A 300 x 40 wordmark: a letter with an inner contour, a letter with a dot, and two letters
// whose overlap is exactly 30 % of the narrower.
const auto wordmark = rect (100, 10, 30, 40) + rect (110, 20, 10, 20)
                    + rect (140, 20, 10, 30) + rect (141, 10, 6, 6)
                    + rect (200, 10, 20, 40) + rect (214, 10, 20, 40)
                    + rect (380, 10, 20, 40);

// Keeps the order of logo.letters, so a comparison with the result also fails when the right
// letters come in the wrong order.
std::vector<juce::Rectangle<float>> letterBounds (const quarn::Logo& logo)
{
    std::vector<juce::Rectangle<float>> bounds;

    for (const auto& letter : logo.letters)
        bounds.push_back (letter->path.getBounds());

    return bounds;
}

//==============================================================================
TEST (Logo, TwoOutlinesAreCutIntoMarkQuadrantsAndWordmarkLetters)
{
    const auto logo = logoFrom (pathElement (mark) + pathElement (wordmark));

    EXPECT_EQ (logo->artBounds, juce::Rectangle<float> (0, 0, 400, 60));
    EXPECT_EQ (logo->fixedPath.getBounds(), juce::Rectangle<float> (28, 28, 4, 4));

    // The parts at 40..60 and 50..54 share the upper right quadrant and join into 20 x 24. In the
    // wordmark the dot at 141..147 joins its stem at 140..150, while 200..220 and 214..234 share 6
    // of 20 units, exactly 30 %, and stay two letters.
    const std::vector<juce::Rectangle<float>> expected {
        { 0, 0, 18, 18 }, { 40, 0, 20, 24 }, { 0, 42, 18, 18 }, { 42, 42, 18, 18 },    // quadrants 0 to 3
        { 100, 10, 30, 40 }, { 140, 10, 10, 40 }, { 200, 10, 20, 40 }, { 214, 10, 20, 40 }, { 380, 10, 20, 40 },
    };

    EXPECT_EQ (letterBounds (*logo), expected);
}

TEST (Logo, CentralSubPathsWithinSixPercentOfTheWidthNeverAnimate)
{
    // 0.06 · 60 = 3.6: a part whose centre is 3.5 away is fixed, one 3.7 away is a letter.
    const auto near = rect (0, 0, 60, 60) + rect (32.5f, 29, 2, 2);
    // The small square is 2 wide, so its centre lies at x = 33.7 here and at 33.5 above, against
    // the mark's centre at 30. The 60 x 60 square is centred on the mark itself and so is fixed in
    // both cases.
    const auto far = rect (0, 0, 60, 60) + rect (32.7f, 29, 2, 2);

    const auto fixed = logoFrom (pathElement (near) + pathElement (rect (100, 0, 300, 40)));
    // Only the wordmark rectangle is left to animate, as both parts of the mark are fixed.
    EXPECT_EQ (fixed->letters.size(), 1u);

    const auto animated = logoFrom (pathElement (far) + pathElement (rect (100, 0, 300, 40)));
    ASSERT_EQ (animated->letters.size(), 2u);
    EXPECT_EQ (animated->letters[0]->path.getBounds(), juce::Rectangle<float> (32.7f, 29, 2, 2));
}

TEST (Logo, TheSquarerOutlineIsTheMarkWhicheverComesFirst)
{
    // The mark is 60 x 60 and the wordmark 300 x 40. Here the wordmark comes first in the SVG, yet
    // the quadrants must still lead the list of letters.
    const auto logo = logoFrom (pathElement (wordmark) + pathElement (mark));
    EXPECT_EQ (logo->letters.size(), 9u);
    EXPECT_EQ (logo->letters.front()->path.getBounds(), juce::Rectangle<float> (0, 0, 18, 18));
}

TEST (Logo, OneOutlineOrThreeAnimateAsASingleLetter)
{
    // Cutting needs exactly two outlines. The first case puts all sub-paths into one element, the
    // second adds a third element below the others.
    for (const auto& paths : { pathElement (mark + wordmark),
                               pathElement (mark) + pathElement (wordmark) + pathElement (rect (0, 80, 5, 5)) })
    {
        const auto logo = logoFrom (paths);
        ASSERT_EQ (logo->letters.size(), 1u);
        EXPECT_EQ (logo->letters[0]->path.getBounds(), logo->artBounds);
        EXPECT_TRUE (logo->fixedPath.isEmpty());
    }
}

TEST (Logo, ArtworkWithoutOutlinesGivesOneEmptyLetter)
{
    // A lone point that is closed at once parses as SVG but encloses nothing. This differs from
    // unreadable data, which leaves the list of letters empty.
    const auto logo = logoFrom ("<path d=\"M10 10 Z\"/>");
    ASSERT_EQ (logo->letters.size(), 1u);
    EXPECT_TRUE (logo->letters[0]->path.isEmpty());
}

TEST (Logo, UnreadableArtworkDrawsNothingAndIgnoresTheMouse)
{
    const std::string garbage = "not a picture";

    // The elements of an initializer list are const, so the loop sees const pointers, but the
    // logos they point to can still be resized and sent events.
    for (auto& logo : { std::make_unique<quarn::Logo> (quarn::Palette::text, garbage.data(), garbage.size()),
                        std::make_unique<quarn::Logo> (quarn::Palette::text, nullptr, 0) })
    {
        EXPECT_TRUE (logo->letters.empty());
        EXPECT_TRUE (logo->fixedPath.isEmpty());
        logo->setSize (100, 50);
        logo->mouseMove (mouseEventAt (*logo, { 50, 25 }));

        testkit::RecordingContext context;
        juce::Graphics g (context);
        logo->paint (g);

        // Paint may still issue operations, as long as none of them covers any area.
        for (const auto& operation : context.operations)
            EXPECT_TRUE (operation.bounds.isEmpty());
    }
}

//==============================================================================
TEST (Logo, TheShippedArtworkHasAMarkAndAWordmarkToCut)
{
    const auto svg = juce::String::fromUTF8 (QuarnAssets::logo_svg, QuarnAssets::logo_svgSize);
    int pathElements = 0;

    // The search resumes one character after the last hit, since starting at the hit itself would
    // find it for ever. A result of -1 ends the loop.
    for (auto at = svg.indexOf ("<path"); at >= 0; at = svg.indexOf (at + 1, "<path"))
        ++pathElements;

    // With any other number of outlines the logo would animate as one letter, and the count of
    // nine below could not be reached.
    EXPECT_EQ (pathElements, 2);

    quarn::Logo logo (quarn::Palette::text);
    EXPECT_FALSE (logo.fixedPath.isEmpty());
    EXPECT_EQ (logo.letters.size(), 4u + 5u);   // a quarter of the emblem each, then one per letter
    EXPECT_GT (logo.artBounds.getWidth(), logo.artBounds.getHeight() * 2.0f);

    for (const auto& letter : logo.letters)
        EXPECT_FALSE (letter->path.isEmpty());
}

TEST (Logo, FitsTheArtworkCentredInTheComponent)
{
    const auto logo = logoFrom (pathElement (mark) + pathElement (wordmark));
    // The scale is the smaller of 800 / 400 = 2 and 200 / 60 = 3.33. The 80 units of height left
    // over are split evenly, which puts the top edge at 40.
    logo->setSize (800, 200);

    // 400 x 60 scaled by 2 is 800 x 120, centred vertically.
    const auto fitted = logo->artBounds.transformedBy (logo->getArtTransform());
    EXPECT_NEAR (fitted.getX(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (fitted.getY(), 40.0f, 1.0e-3f);
    EXPECT_NEAR (fitted.getWidth(), 800.0f, 1.0e-3f);

    testkit::RecordingContext context;
    juce::Graphics g (context);
    logo->paint (g);
    const auto paths = context.ofKind (testkit::RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 10u);   // fixed part, then each letter

    for (const auto& path : paths)
        EXPECT_EQ (path.colour, quarn::Palette::text);

    // Index 0 is the fixed dot, so index 1 is the upper left quadrant, whose 18 units of width
    // become 36.
    EXPECT_NEAR (paths[1].bounds.getX(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (paths[1].bounds.getY(), 40.0f, 1.0e-3f);
    EXPECT_NEAR (paths[1].bounds.getWidth(), 36.0f, 1.0e-3f);
}

//==============================================================================
class LogoHover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two letters 1 apart; with a margin of 0.02 · 50 = 1 their hit areas overlap.
        logo = logoFrom (pathElement (rect (0, 0, 40, 40)) + pathElement (rect (60, 0, 40, 50) + rect (101, 0, 40, 50)));
        // With the component at the artwork's own size, 141 x 50, the scale is 1. The first
        // rectangle alone forms the mark and is fixed, which leaves the two letters of the
        // wordmark.
        logo->setSize ((int) logo->artBounds.getWidth(), (int) logo->artBounds.getHeight());
        ASSERT_EQ (logo->letters.size(), 2u);
    }

    // Takes artwork coordinates and maps them with the logo's current transform, so the same call
    // hits the same letter after a resize or a new placement.
    void moveTo (float x, float y)
    {
        logo->mouseMove (mouseEventAt (*logo, juce::Point<float> (x, y).transformedBy (logo->getArtTransform())));
    }

    std::vector<bool> hovered() const
    {
        std::vector<bool> states;

        for (const auto& letter : logo->letters)
            states.push_back (letter->fade.hovered);

        return states;
    }

    std::unique_ptr<quarn::Logo> logo;
};

TEST_F (LogoHover, ThePointerHoversTheLetterUnderIt)
{
    // A letter has the default, fully transparent colour until it is first hovered, so the alpha
    // of 255 below shows that the hover assigned one.
    EXPECT_EQ (logo->letters[0]->hoverColour, juce::Colour());

    moveTo (80, 20);
    EXPECT_EQ (hovered(), (std::vector<bool> { true, false }));
    EXPECT_TRUE (logo->letters[0]->fade.isTimerRunning());
    EXPECT_EQ (logo->letters[0]->hoverColour.getAlpha(), 255);

    moveTo (120, 20);
    EXPECT_EQ (hovered(), (std::vector<bool> { false, true }));

    moveTo (300, 300);
    EXPECT_EQ (hovered(), (std::vector<bool> { false, false }));
}

TEST_F (LogoHover, ThePointerFindsItsLetterWhereverTheArtworkIsFittedAndScaled)
{
    // Three times the artwork's size, fitted at the left and centred vertically, as the
    // header and the About panel place it: component and artwork coordinates differ.
    logo->placement = juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    logo->setSize ((int) logo->artBounds.getWidth() * 3 + 50, (int) logo->artBounds.getHeight() * 3 + 20);
    // With an identity transform, a logo that mixed up the two coordinate systems would pass
    // unnoticed.
    ASSERT_FALSE (logo->getArtTransform().isIdentity());

    moveTo (80, 20);
    EXPECT_EQ (hovered(), (std::vector<bool> { true, false }));

    moveTo (120, 20);
    EXPECT_EQ (hovered(), (std::vector<bool> { false, true }));

    // Where the first letter would be at scale 1 is now the unanimated mark.
    logo->mouseMove (mouseEventAt (*logo, { 80.0f, 20.0f }));
    EXPECT_EQ (hovered(), (std::vector<bool> { false, false }));
}

TEST_F (LogoHover, OverlappingHitAreasGoToTheNearerCentre)
{
    // Both hit areas hold x from 100 to 101; their centres are at x = 80 and x = 121.
    moveTo (100.8f, 45);
    // The distances are 20.8 to the first centre and 20.2 to the second. Both centres share the
    // same y, so only x decides.
    EXPECT_EQ (hovered(), (std::vector<bool> { false, true }));

    moveTo (100.5f, 45);   // equally near: the earlier letter wins
    EXPECT_EQ (hovered(), (std::vector<bool> { true, false }));

    // The right edge of the first letter's hit area (101) is exclusive, its left edge (59) inclusive.
    moveTo (59.0f, 25);
    EXPECT_EQ (hovered(), (std::vector<bool> { true, false }));
    moveTo (58.9f, 25);
    EXPECT_EQ (hovered(), (std::vector<bool> { false, false }));
}

TEST_F (LogoHover, ALetterKeepsItsColourWhileHoveredAndGetsANewOneEachTime)
{
    moveTo (80, 20);
    const auto first = logo->letters[0]->hoverColour;
    moveTo (85, 30);
    EXPECT_EQ (logo->letters[0]->hoverColour, first);

    logo->mouseExit (mouseEventAt (*logo, { -5, -5 }));
    EXPECT_EQ (hovered(), (std::vector<bool> { false, false }));

    // Cleared so that any newly assigned colour shows. A comparison with the first colour would
    // fail if the same one came up twice.
    logo->letters[0]->hoverColour = juce::Colour();
    moveTo (80, 20);
    EXPECT_NE (logo->letters[0]->hoverColour, juce::Colour());
}

TEST_F (LogoHover, AHoveredLetterPaintsTowardsItsColour)
{
    moveTo (80, 20);
    auto& letter = *logo->letters[0];
    // Set by hand, so the painted colour does not depend on how far the fade's timer has got.
    letter.fade.progress = 0.5f;

    testkit::RecordingContext context;
    juce::Graphics g (context);
    logo->paint (g);
    const auto paths = context.ofKind (testkit::RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 3u);
    EXPECT_EQ (paths[1].colour, quarn::Palette::text.interpolatedWith (letter.hoverColour, 0.5f));
    EXPECT_EQ (paths[2].colour, quarn::Palette::text);
}

TEST_F (LogoHover, DoubleClickCallsBack)
{
    int calls = 0;
    // Nothing is assigned to onDoubleClick yet, so this call must pass without effect. The count
    // of 1 then belongs to the second call alone.
    logo->mouseDoubleClick (mouseEventAt (*logo, { 5, 5 }, 2));
    logo->onDoubleClick = [&] { ++calls; };
    logo->mouseDoubleClick (mouseEventAt (*logo, { 5, 5 }, 2));
    EXPECT_EQ (calls, 1);
}
} // namespace
