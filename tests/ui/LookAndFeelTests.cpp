/*
 * Checks the colours, fonts and geometry that quarn::LookAndFeel gives to stock widgets and knobs,
 * together with the accent, font and text-measuring helpers it is used with. Most drawing tests
 * run one draw call through record, which returns a RecordingContext, and then compare its paths
 * and glyphs with figures worked out from the widget's size. The order of the recorded operations
 * matters, because the tests pick out a track, an arc or a pointer by index. Tests that attach the
 * look-and-feel to a component detach it again before they end.
 */
#include "support/RecordingContext.h"

#include "ui/Accent.h"
#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Knob.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
using testkit::RecordingContext;

constexpr float tolerance = 1.0e-3f;

// Compares position and size separately within the tolerance, because coordinates such as 0.44 ·
// 20 are not exact in floating point.
void expectRect (juce::Rectangle<float> actual, float x, float y, float w, float h)
{
    EXPECT_NEAR (actual.getX(), x, tolerance);
    EXPECT_NEAR (actual.getY(), y, tolerance);
    EXPECT_NEAR (actual.getWidth(), w, tolerance);
    EXPECT_NEAR (actual.getHeight(), h, tolerance);
}

// Runs the callback at once, so lambdas may capture the test's locals by reference. The context is
// declared before the Graphics that refers to it and therefore outlives it.
template <typename Paint>
RecordingContext record (Paint&& paint)
{
    RecordingContext context;
    juce::Graphics g (context);
    paint (g);
    return context;
}

//==============================================================================
TEST (Accent, HueZeroAndOneGiveTheSameColour)
{
    // Hue is a position on the colour circle: 1.0 comes back round to 0.0, and 1.25 gives the
    // colour of 0.25.
    EXPECT_EQ (quarn::accentColour (0.0f).getARGB(), 0xfff25a5au);
    EXPECT_EQ (quarn::accentColour (1.0f).getARGB(), 0xfff25a5au);
    EXPECT_EQ (quarn::accentColour (1.25f), quarn::accentColour (0.25f));
}

TEST (Accent, RandomHueIsAWholeDegree)
{
    // Repeated because the result is random. The tolerance takes up the rounding of a whole degree
    // that was divided by 360 and multiplied back, while zero is allowed and 360 is not.
    for (int i = 0; i < 50; ++i)
    {
        const auto degrees = quarn::randomHue() * 360.0f;
        EXPECT_GE (degrees, 0.0f);
        EXPECT_LT (degrees, 360.0f);
        EXPECT_NEAR (degrees, std::round (degrees), 1.0e-3f);
    }
}

TEST (Accent, FindAccentFollowsTheKitLookAndFeelOrFallsBack)
{
    quarn::LookAndFeel kit;
    kit.hueSource = [] { return 0.5f; };

    juce::Component parent, child;
    parent.addAndMakeVisible (child);
    EXPECT_EQ (quarn::findAccent (child, quarn::Palette::iconHover), quarn::Palette::iconHover);

    // Only the parent gets the look-and-feel. The child has none of its own, so its accent must be
    // found through the parent, and the colour passed in is the answer while there is no kit above
    // it.
    parent.setLookAndFeel (&kit);
    EXPECT_EQ (quarn::findAccent (child, quarn::Palette::iconHover), quarn::accentColour (0.5f));
    // A JUCE component refers to its look-and-feel without owning it, so it is detached while both
    // still exist.
    parent.setLookAndFeel (nullptr);
}

TEST (Accent, TheInstancePropertyIsNamedAccentHue)
{
    // The name is written out here, so a changed identifier fails this test and cannot slip
    // through by being compared with itself.
    EXPECT_EQ (quarn::InstanceAccent::propertyId.toString(), "accentHue");
}

//==============================================================================
TEST (LookAndFeel, HueComesFromTheSourceWhenSetElseTheFallback)
{
    quarn::LookAndFeel kit;
    EXPECT_EQ (kit.getAccentHue(), kit.fallbackHue);

    kit.hueSource = [] { return 1.7f; };
    // The hue is handed on as it is, even above 1. Bringing it back into the circle is left to
    // accentColour.
    EXPECT_EQ (kit.getAccentHue(), 1.7f);
}

TEST (LookAndFeel, SetsTheColourTableInOrder)
{
    struct Expected { int id; juce::uint32 argb; };

    // Ids and colours are written as plain numbers and not taken from Palette, so a change to a
    // palette colour shows up here. The order of the rows counts as well.
    const Expected expected[] = {
        { 0x1005700, 0xff1d1e20 }, { 0x1001400, 0xffe4e4e7 }, { 0x1001500, 0x00000000 }, { 0x1001700, 0x00000000 },
        { 0x1001600, 0x806f7078 }, { 0x1000281, 0xffa9a9b3 }, { 0x1000285, 0x00000000 }, { 0x1000201, 0xffe4e4e7 },
        { 0x1000200, 0xff26272a }, { 0x1000205, 0x00000000 }, { 0x1000206, 0xff6f7078 }, { 0x1000202, 0x806f7078 },
        { 0x1000204, 0xffe4e4e7 }, { 0x1000b00, 0xff26272a }, { 0x1000a00, 0xffa9a9b3 }, { 0x1000c00, 0x00000000 },
        { 0x1000f00, 0xff6f7078 }, { 0x1000e00, 0xff6f7078 }, { 0x1000700, 0xff26272a }, { 0x1000600, 0xffa9a9b3 },
        { 0x1000900, 0xff515254 }, { 0x1000800, 0xffe4e4e7 }, { 0x1000100, 0xff26272a }, { 0x1000101, 0xff26272a },
        { 0x1000102, 0xffe4e4e7 }, { 0x1000103, 0xffe4e4e7 }, { 0x1006501, 0xffa9a9b3 }, { 0x1006502, 0xffe4e4e7 },
        { 0x1006503, 0xff6f7078 },
    };

    quarn::LookAndFeel kit;
    const auto& table = quarn::LookAndFeel::colourTable();
    // The sizes must match before the loop, which uses one index for both tables.
    ASSERT_EQ (table.size(), std::size (expected));

    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (table[i].colourId, expected[i].id);
        EXPECT_EQ (table[i].colour.getARGB(), expected[i].argb);
        // Checks that the constructor applied the row, not just that the table lists it.
        EXPECT_EQ (kit.findColour (expected[i].id).getARGB(), expected[i].argb);
    }
}

TEST (LookAndFeel, BrightenedSurfacesMatchTheirFigures)
{
    // JUCE moves each channel towards 255 by dividing its distance by 1 + amount. For the red
    // channel of the surface, 0x26 = 38, an amount of 0.12 gives 255 - 217 / 1.12 = 61.25, which
    // is cut to 61 = 0x3d.
    const std::pair<float, juce::uint32> cases[] = {
        { 0.12f, 0xff3d3e40 }, { 0.2f, 0xff4a4b4d }, { 0.25f, 0xff515254 }, { 0.3f, 0xff58585b }, { 0.35f, 0xff5e5f61 },
    };

    for (const auto& [amount, argb] : cases)
        EXPECT_EQ (quarn::Palette::surface.brighter (amount).getARGB(), argb) << amount;
}

TEST (LookAndFeel, StockWidgetFontsHaveTheirSizes)
{
    quarn::LookAndFeel kit;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Label label;

    EXPECT_FLOAT_EQ (kit.getTextButtonFont (button, 40).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (kit.getTextButtonFont (button, 40).getExtraKerningFactor(), 0.12f);
    EXPECT_FLOAT_EQ (kit.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (kit.getComboBoxFont (box).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (kit.getLabelFont (label).getHeight(), 15.0f);
}

TEST (Fonts, MediumAsksForTheMediumStyleOfTheDefaultFace)
{
    const auto medium = quarn::Fonts::medium (18.0f);
    EXPECT_EQ (medium.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (medium.getTypefaceStyle(), "Medium");
    EXPECT_FLOAT_EQ (medium.getHeight(), 18.0f);
    // Asking for a style by name does not mean that the machine has it. The font must still
    // resolve to a typeface that can be drawn.
    EXPECT_NE (medium.getTypefacePtr(), nullptr);

    const auto regular = quarn::Fonts::regular (13.0f);
    EXPECT_EQ (regular.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (regular.getStyleFlags(), juce::Font::plain);
    EXPECT_FLOAT_EQ (regular.getHeight(), 13.0f);
}

//==============================================================================
TEST (LookAndFeel, ButtonBackgroundBrightensWhenHighlightedAndMoreWhenDown)
{
    struct Case { bool highlighted, down; float amount; };
    // Down outranks highlighted: with both set the amount is 0.35, neither 0.2 nor the sum of the
    // two.
    const Case cases[] = { { false, false, 0.0f }, { true, false, 0.2f }, { false, true, 0.35f }, { true, true, 0.35f } };

    quarn::LookAndFeel kit;
    juce::TextButton button;
    button.setSize (80, 24);

    for (const auto& c : cases)
    {
        auto context = record ([&] (juce::Graphics& g)
        {
            kit.drawButtonBackground (g, button, quarn::Palette::surface, c.highlighted, c.down);
        });

        ASSERT_EQ (context.operations.size(), 1u);
        expectRect (context.operations[0].bounds, 0, 0, 80, 24);
        EXPECT_EQ (context.operations[0].colour, quarn::Palette::surface.brighter (c.amount));
    }
}

TEST (LookAndFeel, ToggleBoxSitsInsideTheSquareOfTheHeight)
{
    quarn::LookAndFeel kit;
    juce::ToggleButton button ("Auto");
    button.setLookAndFeel (&kit);
    // The box is measured from the height of 20: its side is 0.44 · 20 = 8.8, and (20 - 8.8) / 2 =
    // 5.6 centres it in the left-hand square. The text starts where that square ends, at x = 20.
    button.setSize (120, 20);

    auto context = record ([&] (juce::Graphics& g) { kit.drawToggleButton (g, button, false, false); });
    auto paths = context.ofKind (RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 1u);
    expectRect (paths[0].bounds, 5.6f, 5.6f, 8.8f, 8.8f);
    EXPECT_EQ (paths[0].colour, quarn::Palette::surface);

    const auto glyphs = context.ofKind (RecordingContext::Kind::glyph);
    ASSERT_FALSE (glyphs.empty());
    EXPECT_NEAR (glyphs.front().bounds.getX(), 20.0f, tolerance);
    EXPECT_EQ (glyphs.front().colour, quarn::Palette::text);
    // Compares glyphs rather than positions, so the text must be drawn in the same font and
    // kerning that glyphsOf is given.
    EXPECT_EQ (context.drawnGlyphs(), RecordingContext::glyphsOf (quarn::Fonts::regular (11.0f).withExtraKerningFactor (0.12f), "Auto"));

    button.setToggleState (true, juce::dontSendNotification);
    context = record ([&] (juce::Graphics& g) { kit.drawToggleButton (g, button, true, false); });
    paths = context.ofKind (RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 2u);
    EXPECT_EQ (paths[0].colour, quarn::Palette::surface.brighter (0.2f));
    // The tick is half the box, 4.4, and centred in the same square: (20 - 4.4) / 2 = 7.8. It is
    // drawn after the box, so it has index 1.
    expectRect (paths[1].bounds, 7.8f, 7.8f, 4.4f, 4.4f);
    EXPECT_EQ (paths[1].colour, quarn::Palette::strong);
    EXPECT_EQ (context.ofKind (RecordingContext::Kind::glyph).front().colour, quarn::Palette::strong);
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ComboArrowSitsInTheRightHandSquare)
{
    quarn::LookAndFeel kit;
    juce::ComboBox box;
    box.setLookAndFeel (&kit);
    box.setSize (100, 24);

    // The button rectangle is passed as zeros, so the arrow has to be placed from the width and
    // height alone.
    const auto context = record ([&] (juce::Graphics& g) { kit.drawComboBox (g, 100, 24, false, 0, 0, 0, 0, box); });
    const auto paths = context.ofKind (RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 2u);
    // With a height of 24 the arrow's square runs from x = 76 to 100 and has its centre at 88. The
    // triangle is 0.24 · 24 = 5.76 wide, which puts its left edge at 88 - 2.88 = 85.12.
    expectRect (paths[0].bounds, 0, 0, 100, 24);
    EXPECT_EQ (paths[0].colour, quarn::Palette::surface);

    // The triangle spans the arrow area's width, from its top edge down to its tip.
    expectRect (paths[1].bounds, 85.12f, 10.56f, 5.76f, 14.016f - 10.56f);
    // This point lies just above the tip at 14.016, where only a triangle that points downwards
    // still has any area.
    EXPECT_TRUE (paths[1].path.contains (88.0f, 14.0f));
    EXPECT_EQ (paths[1].colour, quarn::Palette::muted);
    box.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ComboTextSitsLeftOfTheArrow)
{
    quarn::LookAndFeel kit;
    juce::ComboBox box;
    juce::Label label;
    box.setSize (100, 24);
    kit.positionComboBoxText (box, label);
    // The text starts 8 from the left and ends where the arrow's square begins: 100 - 24 - 8 = 68.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (8, 0, 68, 24));
}

TEST (LookAndFeel, LabelsArePaintedInTheirOwnFont)
{
    quarn::LookAndFeel kit;
    juce::ComboBox box;
    juce::Label comboText, plain, header;
    box.setSize (100, 24);
    kit.positionComboBoxText (box, comboText);
    header.setFont (quarn::Fonts::medium (13.0f));

    // Three ways for a label to get its font: set by positionComboBoxText, left at the default,
    // and set by the caller. Each must reach the glyphs unchanged.
    const std::pair<juce::Label*, float> cases[] = { { &comboText, 12.0f }, { &plain, 15.0f }, { &header, 13.0f } };

    for (const auto& [label, height] : cases)
    {
        label->setLookAndFeel (&kit);
        label->setText ("Text", juce::dontSendNotification);
        label->setSize (100, 24);
        const auto context = record ([&] (juce::Graphics& g) { label->paintEntireComponent (g, false); });
        const auto glyphs = context.ofKind (RecordingContext::Kind::glyph);

        ASSERT_FALSE (glyphs.empty());
        EXPECT_FLOAT_EQ (glyphs.front().font.getHeight(), height);
        EXPECT_EQ (glyphs.front().font.getTypefaceStyle(), label->getFont().getTypefaceStyle());
        label->setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, PopupMenuBackgroundFillsWithTheMenuColour)
{
    quarn::LookAndFeel kit;
    const auto context = record ([&] (juce::Graphics& g)
    {
        // The clip plays the part of the menu window, whose area bounds a paint in real use.
        g.reduceClipRegion (0, 0, 50, 40);
        kit.drawPopupMenuBackground (g, 50, 40);
    });

    ASSERT_EQ (context.operations.size(), 1u);
    EXPECT_EQ (context.operations[0].colour, quarn::Palette::surface);
}

//==============================================================================
struct RotaryCase
{
    const char* name;
    // The first flag chooses between quarn::Knob and a stock slider. The dimmed flag and
    // displayValue are applied to a knob only, since a stock slider has neither.
    bool knob, dimmed, enabled, bipolar;
    double value;
    std::optional<double> displayValue;
    size_t expectedStrokes;   // track, value arc when off the reference, pointer
    juce::Colour expectedColour;
};

TEST (LookAndFeel, RotarySliderDrawsTrackValueArcAndPointer)
{
    // The arc is left out when the value sits on its reference, which is the start of the range,
    // or the midpoint when bipolar. So 0.5 gives three strokes in a plain slider and two in a
    // bipolar one. In the last row the displayed 0.0 replaces the value 0.7, and the arc goes.
    const RotaryCase cases[] = {
        { "plain at start",          false, false, true,  false, 0.0, {},  2, quarn::Palette::text },
        { "plain halfway",           false, false, true,  false, 0.5, {},  3, quarn::Palette::text },
        { "bipolar at midpoint",     false, false, true,  true,  0.5, {},  2, quarn::Palette::text },
        { "disabled plain",          false, false, false, false, 0.7, {},  3, quarn::Palette::muted },
        { "dimmed knob",             true,  true,  true,  false, 0.7, {},  3, quarn::Palette::muted.withMultipliedAlpha (0.6f) },
        { "dimmed knob shows other", true,  true,  true,  false, 0.7, 0.0, 2, quarn::Palette::muted.withMultipliedAlpha (0.6f) },
    };

    quarn::LookAndFeel kit;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<juce::Slider> slider;

        if (c.knob)
        {
            auto knob = std::make_unique<quarn::Knob>();
            // The knob's own fields have to be set before it is moved into the slider pointer,
            // which knows only the base class.
            knob->dimmed = c.dimmed;
            knob->displayValue = c.displayValue;
            slider = std::move (knob);
        }
        else
        {
            slider = std::make_unique<juce::Slider>();
        }

        slider->setRange (0.0, 1.0);
        slider->setValue (c.value, juce::dontSendNotification);
        slider->setEnabled (c.enabled);
        slider->getProperties().set ("bipolar", c.bipolar);

        // A plain slider is drawn at the position it is given; a knob works its own out.
        const auto position = c.knob ? 0.3f : (float) c.value;
        // The knobs are given 0.3, which matches neither their value nor their displayValue. If
        // the last case used it, an arc would appear and the stroke count would be 3.
        const auto context = record ([&] (juce::Graphics& g)
        {
            kit.drawRotarySlider (g, 0, 0, 108, 108, position, -2.5f, 2.5f, *slider);
        });

        const auto paths = context.ofKind (RecordingContext::Kind::path);
        ASSERT_EQ (paths.size(), c.expectedStrokes);
        EXPECT_EQ (paths.front().colour, quarn::Palette::surface);

        for (size_t i = 1; i < paths.size(); ++i)
            EXPECT_EQ (paths[i].colour, c.expectedColour);
    }
}

TEST (LookAndFeel, RotaryPointerRunsAlongTheValueAngle)
{
    quarn::LookAndFeel kit;
    juce::Slider slider;

    // 108 square: centre (54, 54), r = 50, stroke 3.75; at angle 0 the pointer is vertical.
    const auto context = record ([&] (juce::Graphics& g)
    {
        kit.drawRotarySlider (g, 0, 0, 108, 108, 0.5f, -2.0f, 2.0f, slider);
    });

    const auto paths = context.ofKind (RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 3u);
    const auto pointer = paths[2].bounds;
    // The pointer runs from 33 to 15 above the centre, that is from y = 21 to y = 39. Its ends
    // reach half a stroke, 1.875, further, so the bounds are 3.75 wide and 18 + 3.75 = 21.75 high.
    const auto halfStroke = 0.075f * 50.0f / 2.0f;
    expectRect (pointer, 54.0f - halfStroke, 54.0f - 33.0f - halfStroke, 2 * halfStroke, 18.0f + 2 * halfStroke);
}

TEST (LookAndFeel, KnobValueLeansTowardsTheAccent)
{
    quarn::LookAndFeel kit;
    kit.hueSource = [] { return 0.0f; };

    quarn::Knob knob;
    knob.setRange (0.0, 1.0);
    knob.setValue (1.0, juce::dontSendNotification);
    knob.accentAmount = 0.5f;

    const auto context = record ([&] (juce::Graphics& g)
    {
        // The position passed is 0.0 while the knob's value is 1.0, so the value arc at index 1
        // exists only because the knob's own value is used.
        kit.drawRotarySlider (g, 0, 0, 60, 60, 0.0f, -2.0f, 2.0f, knob);
    });

    const auto paths = context.ofKind (RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 3u);
    EXPECT_EQ (paths[1].colour, quarn::Palette::text.interpolatedWith (quarn::accentColour (0.0f), 0.5f));
}

TEST (LookAndFeel, SliderTextBoxIsCentredInTheLabelFont)
{
    quarn::LookAndFeel kit;
    juce::Slider slider;
    // The look-and-feel returns a new label that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::Label> label (kit.createSliderTextBox (slider));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 15.0f);
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
}

//==============================================================================
TEST (LookAndFeel, TooltipOpensBelowRightOrFlipsNearTheEdges)
{
    quarn::LookAndFeel kit;
    const juce::String tip ("Reload the target");
    const auto layout = quarn::LookAndFeel::layoutTooltip (tip);
    // Sizes are rounded up to whole pixels, because rounding down could cut off the last part of
    // the text.
    const auto tw = (int) std::ceil (layout.getWidth());
    const auto th = (int) std::ceil (layout.getHeight());
    const juce::Rectangle<int> parent (0, 0, 800, 600);

    // The usual place is 12 to the right of the pointer and 18 below it. The box adds 8 on the
    // left and right of the text and 5 above and below.
    EXPECT_EQ (kit.getTooltipBounds (tip, { 100, 100 }, parent), juce::Rectangle<int> (112, 118, tw + 16, th + 10));

    const auto corner = kit.getTooltipBounds (tip, { 795, 595 }, parent);
    // Near the corner the box flips to the other side with gaps of 4 and 6: 795 - (tw + 16) - 4
    // and 595 - (th + 10) - 6.
    EXPECT_EQ (corner, juce::Rectangle<int> (795 - tw - 20, 595 - th - 16, tw + 16, th + 10));
    EXPECT_TRUE (parent.contains (corner));
    EXPECT_LT (corner.getRight(), 795);
    EXPECT_LT (corner.getBottom(), 595);
}

TEST (LookAndFeel, TooltipNeverLeavesTheParentArea)
{
    quarn::LookAndFeel kit;
    const auto longTip = juce::String::repeatedString ("word ", 60);
    // The area does not start at zero, so a mix-up of its origin and its size would show. From x =
    // 150 there are 148 units free on the right and 136 on the left after the gaps, so a wider box
    // fits on neither side and has to be pushed back inside.
    const juce::Rectangle<int> parent (10, 20, 300, 200);

    for (const auto position : { juce::Point<int> (12, 22), juce::Point<int> (305, 215), juce::Point<int> (150, 120) })
        EXPECT_TRUE (parent.contains (kit.getTooltipBounds (longTip, position, parent))) << position.toString();
}

TEST (LookAndFeel, TooltipLayoutWrapsWithinItsMaximumWidth)
{
    const auto layout = quarn::LookAndFeel::layoutTooltip (juce::String::repeatedString ("word ", 60));
    // The limit applies to the text alone. With its padding of 16 the tooltip can be up to 246
    // wide.
    EXPECT_LE (layout.getWidth(), 230.0f);
    EXPECT_GT (layout.getNumLines(), 1);
}

TEST (LookAndFeel, TooltipFillsWithTheRaisedSurface)
{
    quarn::LookAndFeel kit;
    const auto context = record ([&] (juce::Graphics& g)
    {
        g.reduceClipRegion (0, 0, 120, 30);
        kit.drawTooltip (g, "Hello", 120, 30);
    });

    ASSERT_FALSE (context.operations.empty());
    // This is the surface brightened by 0.12, the first figure in
    // BrightenedSurfacesMatchTheirFigures.
    EXPECT_EQ (context.operations[0].colour.getARGB(), 0xff3d3e40u);
    const auto glyphs = context.ofKind (RecordingContext::Kind::glyph);
    ASSERT_FALSE (glyphs.empty());
    EXPECT_NEAR (glyphs.front().bounds.getX(), 8.0f, 0.5f);
    EXPECT_EQ (glyphs.front().colour, quarn::Palette::text);
}

TEST (LookAndFeel, CornerResizerDrawsThreeDiagonals)
{
    quarn::LookAndFeel kit;

    for (const auto over : { false, true })
    {
        const auto context = record ([&] (juce::Graphics& g) { kit.drawCornerResizer (g, 20, 20, over, false); });
        const auto paths = context.ofKind (RecordingContext::Kind::path);
        ASSERT_EQ (paths.size(), 3u);

        for (size_t i = 0; i < 3; ++i)
        {
            // For a size of 20 the diagonals meet the bottom and right edges at 7, 13 and 19.
            const auto fraction = std::array<float, 3> { 0.35f, 0.65f, 0.95f }[i];
            // Rectangle::contains leaves out the right and bottom edges, and the end points lie on
            // or near them, so the bounds are widened a little first.
            EXPECT_TRUE (paths[i].bounds.expanded (0.6f).contains (juce::Point<float> (fraction * 20.0f, 20.0f)));
            EXPECT_TRUE (paths[i].bounds.expanded (0.6f).contains (juce::Point<float> (20.0f, fraction * 20.0f)));
            EXPECT_EQ (paths[i].colour.getARGB(), over ? quarn::Palette::text.getARGB() : 0xff58585bu);
        }
    }
}
} // namespace

namespace
{
TEST (FontCompat, MeasuresAOneLineTextAsTheFontDoes)
{
    const auto font = quarn::Fonts::regular (13.0f);

    // Both measuring helpers must agree with the font's own width, within a hundredth of a unit,
    // for short and longer texts.
    for (const juce::String text : { "Back", "Licenses", "www.quarnostrel.com/marrowick" })
    {
        EXPECT_NEAR (quarn::layoutStringBounds (font, text).getWidth(), font.getStringWidthFloat (text), 0.01f) << text;
        EXPECT_NEAR (quarn::glyphStringBounds (font, text).getWidth(), font.getStringWidthFloat (text), 0.01f) << text;
    }

    // An empty text has to measure exactly zero, so no tolerance is given.
    EXPECT_EQ (quarn::layoutStringBounds (font, {}).getWidth(), 0.0f);
    EXPECT_EQ (quarn::glyphStringBounds (font, {}).getWidth(), 0.0f);
}
} // namespace
