/*
 * Draws a circled question mark that fades to the accent colour under the mouse, and calls
 * `onClick` when pressed. Mouse enter and exit only steer the fade, whose steps trigger the
 * repaints.
 */
#include "ui/InfoButton.h"

#include "ui/Fonts.h"
#include "ui/HoverColour.h"
#include "ui/PressableAccessibility.h"

namespace quarn
{
InfoButton::InfoButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle ("About");
    fade.onChange = [this] { repaint(); };
}

void InfoButton::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto side = juce::jmin (width, height);
    // The inset of 1 keeps the 1.4-wide stroke, which reaches 0.7 past the circle, inside the
    // bounds. At 30 by 20 the circle is 18 across, at x 6 and y 1.
    const auto x = (width - side) / 2.0f + 1.0f;
    const auto y = (height - side) / 2.0f + 1.0f;
    const auto d = juce::jmax (side - 2.0f, 0.0f);
    const auto colour = hoverColour (*this, fade, Palette::icon);

    g.setColour (colour);
    g.drawEllipse (x, y, d, d, 1.4f);

    // Centred by its outline rather than the font's metrics, which put a "?" visibly high.
    juce::GlyphArrangement glyph;
    // The huge width limit keeps the glyph from being curtailed.
    glyph.addCurtailedLineOfText (Fonts::medium (side * 0.6f), "?", 0.0f, 0.0f, 1.0e10f, false);

    juce::Path path;
    glyph.createPath (path);
    const auto centre = path.getBounds().getCentre();
    path.applyTransform (juce::AffineTransform::translation (x + d / 2.0f - centre.x, y + d / 2.0f - centre.y));
    g.fillPath (path);
}

void InfoButton::mouseEnter (const juce::MouseEvent&)
{
    fade.setHovered (true);
}

void InfoButton::mouseExit (const juce::MouseEvent&)
{
    fade.setHovered (false);
}

void InfoButton::mouseUp (const juce::MouseEvent& event)
{
    // Letting go outside the button cancels the click.
    if (contains (event.getPosition()) && onClick)
        onClick();
}

std::unique_ptr<juce::AccessibilityHandler> InfoButton::createAccessibilityHandler()
{
    // Looks up `onClick` at the time of the press, so a handler set or replaced later still works.
    return createPressableAccessibility (*this, [this]
    {
        if (onClick)
            onClick();
    });
}
} // namespace quarn
