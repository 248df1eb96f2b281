/*
 * Draws a centred line of text in the colour of its hover fade, and leads a mouse release and an
 * assistive press into the same click().
 */
#include "ui/TextLink.h"

#include "ui/Fonts.h"
#include "ui/HoverColour.h"
#include "ui/PressableAccessibility.h"

namespace quarn
{
TextLink::TextLink (const juce::String& text)
    : linkText (text)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle (text);
    fade.onChange = [this] { repaint(); };
}

void TextLink::paint (juce::Graphics& g)
{
    g.setColour (hoverColour (*this, fade, Palette::text));
    g.setFont (Fonts::regular (13.0f));
    g.drawText (linkText, getLocalBounds(), juce::Justification::centred, false);
}

void TextLink::mouseEnter (const juce::MouseEvent&)
{
    fade.setHovered (true);
}

void TextLink::mouseExit (const juce::MouseEvent&)
{
    fade.setHovered (false);
}

void TextLink::mouseUp (const juce::MouseEvent& event)
{
    // Only a release inside the bounds counts, so dragging off the link cancels the click. The far
    // edges are exclusive: x = 80 misses a link 80 wide.
    const auto position = event.position;
    const auto inside = position.x >= 0.0f && position.x < (float) getWidth()
                     && position.y >= 0.0f && position.y < (float) getHeight();

    if (inside)
        click();
}

void TextLink::click()
{
    if (! onClick)
        return;

    // The click usually covers or hides the link, so no mouse-exit would come to end the hover.
    fade.hovered = false;
    fade.progress = 0.0f;
    fade.stopTimer();

    // The fade's fields were set directly above, not through setHovered(), so the repaint is asked
    // for here.
    if (fade.onChange)
        fade.onChange();

    onClick();
}

std::unique_ptr<juce::AccessibilityHandler> TextLink::createAccessibilityHandler()
{
    return createPressableAccessibility (*this, [this] { click(); });
}
} // namespace quarn
