/*
 * Shows a web address as centred text that fades on hover. A release over it and an assistive
 * press both go through open(), which passes on the full url, while paint() draws the shortened
 * form.
 */
#include "ui/WebLink.h"

#include "ui/Fonts.h"
#include "ui/HoverColour.h"
#include "ui/PressableAccessibility.h"

namespace quarn
{
WebLink::WebLink (const juce::String& address)
    : url (address)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle (address);
    fade.onChange = [this] { repaint(); };
}

juce::String WebLink::getShownText() const
{
    return url.fromFirstOccurrenceOf ("://", false, false).trimCharactersAtEnd ("/");
}

void WebLink::paint (juce::Graphics& g)
{
    g.setColour (hoverColour (*this, fade, Palette::text));
    g.setFont (Fonts::regular (13.0f));
    g.drawText (getShownText(), getLocalBounds(), juce::Justification::centred, false);
}

void WebLink::mouseEnter (const juce::MouseEvent&)
{
    fade.setHovered (true);
}

void WebLink::mouseExit (const juce::MouseEvent&)
{
    fade.setHovered (false);
}

void WebLink::mouseUp (const juce::MouseEvent& event)
{
    if (contains (event.getPosition()))
        open();
}

void WebLink::open()
{
    if (onOpen)
    {
        onOpen (url);
        return;
    }

    juce::URL (url).launchInDefaultBrowser();
}

std::unique_ptr<juce::AccessibilityHandler> WebLink::createAccessibilityHandler()
{
    return createPressableAccessibility (*this, [this] { open(); });
}
} // namespace quarn
