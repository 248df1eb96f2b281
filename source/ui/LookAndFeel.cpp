/*
 * Restyles the stock widgets with flat fills, the kit's fonts and the palette. The constructor
 * copies colourTable() into the look-and-feel, and several draw methods read those entries back
 * with findColour on the widget, so a colour set on a single widget wins; other parts use Palette
 * directly and cannot be overridden that way. The accent reaches only knobs: drawRotarySlider()
 * asks getAccentHue() for the hue at each paint. Tooltips are handled in two steps,
 * getTooltipBounds() for the size and place and drawTooltip() for the content, which must agree on
 * text layout and padding.
 */
#include "ui/LookAndFeel.h"

#include "ui/Accent.h"
#include "ui/Fonts.h"
#include "ui/Knob.h"
#include "ui/Palette.h"

namespace quarn
{
namespace
{

juce::Font buttonFont()
{
    return Fonts::regular (11.0f).withExtraKerningFactor (0.12f);
}

juce::Path arcPath (float cx, float cy, float radius, float fromAngle, float toAngle)
{
    juce::Path arc;
    // Angles are in radians, clockwise from twelve o'clock. The last argument starts a new
    // sub-path at the arc's first point.
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, fromAngle, toAngle, true);
    return arc;
}

juce::Point<float> pointAlong (float cx, float cy, float distance, float angle)
{
    // Uses the same angle convention as arcPath(), so pointer and arc line up. Around (50, 50) at
    // distance 10, angle 0 gives (50, 40) and a quarter turn gives (60, 50).
    return { cx + distance * std::sin (angle), cy - distance * std::cos (angle) };
}
} // namespace

// Built on first use: the palette constants are not guaranteed to exist yet while other
// files are still being initialised.
const std::array<LookAndFeel::ColourEntry, 29>& LookAndFeel::colourTable()
{
    // The size has to match the number of rows. One row too many does not compile, while a missing
    // one leaves a zeroed entry that the constructor would pass to setColour() as id 0.
    static const std::array<ColourEntry, 29> table {{
        { juce::ResizableWindow::backgroundColourId,          Palette::background },
        { juce::Slider::textBoxTextColourId,                  Palette::strong },
        { juce::Slider::textBoxBackgroundColourId,            juce::Colours::transparentBlack },
        { juce::Slider::textBoxOutlineColourId,               juce::Colours::transparentBlack },
        { juce::Slider::textBoxHighlightColourId,             Palette::muted.withAlpha ((juce::uint8) 0x80) },
        { juce::Label::textColourId,                          Palette::text },
        { juce::Label::outlineWhenEditingColourId,            juce::Colours::transparentBlack },
        { juce::TextEditor::textColourId,                     Palette::strong },
        { juce::TextEditor::backgroundColourId,               Palette::surface },
        { juce::TextEditor::outlineColourId,                  juce::Colours::transparentBlack },
        { juce::TextEditor::focusedOutlineColourId,           Palette::muted },
        { juce::TextEditor::highlightColourId,                Palette::muted.withAlpha ((juce::uint8) 0x80) },
        { juce::CaretComponent::caretColourId,                Palette::strong },
        { juce::ComboBox::backgroundColourId,                 Palette::surface },
        { juce::ComboBox::textColourId,                       Palette::text },
        { juce::ComboBox::outlineColourId,                    juce::Colours::transparentBlack },
        { juce::ComboBox::focusedOutlineColourId,             Palette::muted },
        { juce::ComboBox::arrowColourId,                      Palette::muted },
        { juce::PopupMenu::backgroundColourId,                Palette::surface },
        { juce::PopupMenu::textColourId,                      Palette::text },
        { juce::PopupMenu::highlightedBackgroundColourId,     Palette::surface.brighter (0.25f) },
        { juce::PopupMenu::highlightedTextColourId,           Palette::strong },
        { juce::TextButton::buttonColourId,                   Palette::surface },
        { juce::TextButton::buttonOnColourId,                 Palette::surface },
        { juce::TextButton::textColourOffId,                  Palette::strong },
        { juce::TextButton::textColourOnId,                   Palette::strong },
        { juce::ToggleButton::textColourId,                   Palette::text },
        { juce::ToggleButton::tickColourId,                   Palette::strong },
        { juce::ToggleButton::tickDisabledColourId,           Palette::muted },
    }};

    return table;
}

LookAndFeel::LookAndFeel()
    : fallbackHue (randomHue())
{
    // The base class constructor has already run by now, so these entries replace its defaults for
    // the same ids.
    for (const auto& entry : colourTable())
        setColour (entry.colourId, entry.colour);
}

float LookAndFeel::getAccentHue() const
{
    return hueSource ? hueSource() : fallbackHue;
}

juce::TextLayout LookAndFeel::layoutTooltip (const juce::String& text)
{
    juce::AttributedString string;
    string.setJustification (juce::Justification::centredLeft);
    string.setWordWrap (juce::AttributedString::byWord);
    string.setLineSpacing (2.0f);
    string.append (text, Fonts::regular (12.0f), Palette::text);

    juce::TextLayout layout;
    // 230 is the widest a line may get. Balancing can make the lines shorter, so callers measure
    // the finished layout and do not assume 230.
    layout.createLayoutWithBalancedLineLengths (string, 230.0f);
    return layout;
}

//==============================================================================
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = backgroundColour;

    // Pressed is tested first because a pressed button is normally highlighted as well.
    if (shouldDrawButtonAsDown)
        colour = colour.brighter (0.35f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.2f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 3.0f);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return buttonFont();
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                    bool shouldDrawButtonAsHighlighted, bool)
{
    const auto h = (float) button.getHeight();
    const auto w = (float) button.getWidth();

    // The box is inset by 0.28 of the height on each side, leaving 0.44 for its side. At height 20
    // it starts at 5.6 and is 8.8 wide, and the tick inside is 4.4 wide. The text starts at x =
    // 20, past the square that holds the box.
    const auto side = juce::jmax (h - 0.56f * h, 0.0f);
    const juce::Rectangle<float> box { 0.28f * h, 0.28f * h, side, side };

    g.setColour (shouldDrawButtonAsHighlighted ? Palette::surface.brighter (0.2f) : Palette::surface);
    g.fillRoundedRectangle (box, 2.0f);

    if (button.getToggleState())
    {
        g.setColour (button.findColour (juce::ToggleButton::tickColourId));
        g.fillRoundedRectangle (box.reduced (side / 4.0f), 1.0f);
    }

    g.setColour (shouldDrawButtonAsHighlighted ? Palette::strong
                                               : button.findColour (juce::ToggleButton::textColourId));
    g.setFont (buttonFont());
    g.drawText (button.getButtonText(), juce::Rectangle<float> { h, 0.0f, juce::jmax (w - h, 0.0f), h },
                juce::Justification::centredLeft, true);
}

//==============================================================================
void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    // No menu component is passed in, so the colour comes from the look-and-feel's own entry.
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return Fonts::regular (13.0f);
}

//==============================================================================
void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                juce::ComboBox& box)
{
    const auto background = box.findColour (juce::ComboBox::backgroundColourId);
    // Passing true counts the child label as part of the box; otherwise the highlight would vanish
    // while the pointer is over the text.
    g.setColour (box.isMouseOver (true) ? background.brighter (0.2f) : background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);

    // The arrow sits in a square at the right end. For a 100 x 20 box, s is 20 and inset 7.6, so
    // the arrow starts at x = 87.6 and is 4.8 wide. The clamps keep its size from going negative
    // in a very narrow box.
    const auto s = (float) juce::jmin (width, height);
    const auto inset = 0.38f * (float) height;
    const auto x = ((float) width - s) + inset;
    const auto y = inset;
    const auto aw = juce::jmax (s - 2.0f * inset, 0.0f);
    const auto ah = juce::jmax ((float) height - 2.0f * inset, 0.0f);

    juce::Path arrow;
    arrow.addTriangle (x, y + 0.25f * ah, x + aw, y + 0.25f * ah, x + 0.5f * aw, y + 0.85f * ah);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Fonts::regular (12.0f);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label stops where the arrow's square begins: in a 100 x 20 box it starts at 8, is 72
    // wide and ends at 80.
    label.setBounds (8, 0, box.getWidth() - box.getHeight() - 8, box.getHeight());
    label.setFont (Fonts::regular (12.0f));
}

juce::Font LookAndFeel::getLabelFont (juce::Label& label)
{
    // The framework draws every label with this font, so a label's own font must come back;
    // a label that sets none has the framework's default, which is the kit's regular 15.
    return label.getFont();
}

//==============================================================================
void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Leaves 4 pixels free on each side and centres the dial in the rest. A 60 x 60 area at the
    // origin gives a centre of (30, 30), r = 26 and an arc radius of 22.88. The stroke stays 3
    // wide until r passes 40, then grows with the dial.
    const auto areaW = (float) juce::jmax (width - 8, 0);
    const auto areaH = (float) juce::jmax (height - 8, 0);
    const auto cx = (float) x + 4.0f + areaW / 2.0f;
    const auto cy = (float) y + 4.0f + areaH / 2.0f;
    const auto r = juce::jmin (areaW, areaH) / 2.0f;
    const auto arcRadius = 0.88f * r;
    const juce::PathStrokeType stroke { juce::jmax (0.075f * r, 3.0f), juce::PathStrokeType::curved,
                                        juce::PathStrokeType::rounded };

    auto colour = slider.isEnabled() ? Palette::text : Palette::muted;
    auto position = sliderPos;

    // A plain juce::Slider skips this block and keeps sliderPos and its base colour.
    if (auto* knob = dynamic_cast<Knob*> (&slider))
    {
        // Dimming takes precedence over both the accent and the enabled state.
        if (knob->dimmed)
            colour = Palette::muted.withMultipliedAlpha (0.6f);
        else
            colour = colour.interpolatedWith (accentColour (getAccentHue()), knob->accentAmount);

        // displayValue counts only while the knob is dimmed; otherwise the knob's own value is
        // drawn, even if displayValue is still set.
        const auto value = knob->dimmed && knob->displayValue.has_value() ? *knob->displayValue
                                                                          : knob->getValue();
        // This conversion honours the slider's range and skew, so a substituted value lands where
        // the real one would.
        position = (float) knob->valueToProportionOfLength (value);
    }

    g.setColour (Palette::surface);
    g.strokePath (arcPath (cx, cy, arcRadius, rotaryStartAngle, rotaryEndAngle), stroke);

    const auto angle = rotaryStartAngle + position * (rotaryEndAngle - rotaryStartAngle);
    const auto bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    // A slider whose "bipolar" property is true fills from the middle of its travel, others from
    // the start. With angles from -2.4 to 2.4 and position 0.25, the pointer is at -1.2: bipolar
    // fills -1.2..0, otherwise -2.4..-1.2.
    const auto reference = bipolar ? (rotaryStartAngle + rotaryEndAngle) / 2.0f : rotaryStartAngle;

    g.setColour (colour);

    // At the reference angle there is no value arc, just the track and the pointer. Below the
    // reference the two angles swap, so the arc always runs from the smaller to the larger.
    if (std::abs (angle - reference) > 0.001f)
        g.strokePath (arcPath (cx, cy, arcRadius, juce::jmin (angle, reference), juce::jmax (angle, reference)),
                      stroke);

    juce::Path pointer;
    pointer.startNewSubPath (pointAlong (cx, cy, 0.3f * r, angle));
    pointer.lineTo (pointAlong (cx, cy, 0.66f * r, angle));
    g.strokePath (pointer, stroke);
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // This font reaches the screen because getLabelFont() hands back the label's own font.
    label->setFont (Fonts::regular (15.0f));
    label->setJustificationType (juce::Justification::centred);
    return label;
}

//==============================================================================
juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText);
    // Rounded up so that a fractional width or height is not cut off.
    const auto tw = (int) std::ceil (layout.getWidth());
    const auto th = (int) std::ceil (layout.getHeight());
    // The extra 16 and 10 are twice the 8 and 5 offsets used in drawTooltip(); change them
    // together.
    const auto w = tw + 16;
    const auto h = th + 10;

    // Prefers right of the pointer and flips left when the tip would cross the edge. With tw = 100
    // and a right edge of 800, a pointer at 600 gives x = 612; at 700 the tip would end at 828, so
    // x becomes 580 and it ends at 696.
    const auto x = screenPos.x + 12 + w <= parentArea.getRight() ? screenPos.x + 12 : screenPos.x - tw - 20;
    // The same idea vertically: below the pointer if there is room, otherwise above it. With th =
    // 20 and a bottom edge of 600, a pointer at 500 gives y = 518 and one at 570 gives y = 534.
    const auto y = screenPos.y + h + 20 <= parentArea.getBottom() ? screenPos.y + 18 : screenPos.y - th - 16;

    // Catches what flipping cannot solve, such as a tip too wide for either side, by moving or
    // shrinking it into the parent area.
    return juce::Rectangle<int> { x, y, w, h }.constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (Palette::surface.brighter (0.12f));
    layoutTooltip (text).draw (g, { 8.0f, 5.0f, (float) juce::jmax (width - 16, 0), (float) (height - 10) });
}

void LookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const auto fw = (float) w;
    const auto fh = (float) h;

    g.setColour (isMouseOver || isMouseDragging ? Palette::text : Palette::surface.brighter (0.3f));

    // Each line runs from the bottom edge to the right edge, shorter as it nears the corner. At 16
    // x 16 the first goes from (5.6, 16) to (16, 5.6).
    for (const auto fraction : { 0.35f, 0.65f, 0.95f })
        g.drawLine (fraction * fw, fh, fw, fraction * fh, 1.0f);
}
} // namespace quarn
