/*
 * Combines a hover fade, constructed with 0.2, with a click callback that the owner assigns.
 * onClick starts out empty, and calling an empty std::function throws, so code that invokes it has
 * to test it first.
 */
#pragma once

#include "ui/HoverFade.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarn
{
/** The round "?" button that opens the About panel. */
class InfoButton : public juce::Component
{
public:
    InfoButton();

    std::function<void()> onClick;
    HoverFade fade { 0.2 };

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoButton)
};
} // namespace quarn
