#pragma once

#include "ui/TextLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarn
{
/** A full-panel view of the licence text: a title, a scrolling read-only text area and a
    "Back" link. It starts hidden and hides itself on "Back" or Escape. Its owner fills the
    text area when it first shows the view, so a panel that is never opened costs nothing. */
class LicensesView : public juce::Component
{
public:
    explicit LicensesView (const juce::String& text);

    /** Called after the view has hidden itself. */
    std::function<void()> onClose;

    juce::String licenseText;
    juce::TextEditor textEditor;
    TextLink backLink { "Back" };

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LicensesView)
};

/** Whether `key` is Escape with no modifier held. */
bool isPlainEscape (const juce::KeyPress& key);
} // namespace quarn
