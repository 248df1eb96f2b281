#pragma once

#include "ui/HoverFade.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarn
{
/** A web address that opens in the user's browser when clicked. It shows the address without
    its scheme and trailing slashes. */
class WebLink : public juce::Component
{
public:
    explicit WebLink (const juce::String& url);

    /** When set, a click hands the address here instead of to the browser. */
    std::function<void (const juce::String&)> onOpen;
    juce::String url;
    HoverFade fade { 0.2 };

    /** The address as shown: host and path, without scheme or trailing "/". */
    juce::String getShownText() const;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void open();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebLink)
};
} // namespace quarn
