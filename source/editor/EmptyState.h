#pragma once

#include "ui/HoverFade.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What the content area shows when there is no target editor: an icon, a headline, an
    optional line of detail and a hint, centred as one block. The icon and the headline are
    one clickable area that fades towards the accent colour under the pointer. */
class EmptyState : public juce::Component
{
public:
    /** What a click does: open the bundle chooser, or dismiss a failed load. */
    enum class Mode
    {
        choose,
        dismiss
    };

    EmptyState();
    ~EmptyState() override;

    /** The clickable area: the icon and the headline, with a margin. */
    juce::Rectangle<int> hitArea() const;

    std::function<void()> onClick;
    Mode mode = Mode::choose;
    juce::String headline;
    juce::String detail;
    juce::String hint;
    quarn::HoverFade fade { 0.2 };

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The font of the headline. */
    static juce::Font headlineFont();

private:
    float blockTop() const;
    juce::Rectangle<float> iconBox() const;
    juce::Path iconPath() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmptyState)
};
