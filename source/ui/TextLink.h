/*
 * Gives the kit a text component that acts as a button, with its callback, text and fade open to
 * the owner.
 */
#pragma once

#include "ui/HoverFade.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarn
{
/** A clickable line of text that calls back, such as "Licenses" or "Back". */
class TextLink : public juce::Component
{
public:
    explicit TextLink (const juce::String& text);

    // May stay empty; a click then does nothing.
    std::function<void()> onClick;
    // Read at each paint. The accessible title is set only in the constructor and does not follow
    // later changes.
    juce::String linkText;
    HoverFade fade { 0.2 };

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void click();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextLink)
};
} // namespace quarn
