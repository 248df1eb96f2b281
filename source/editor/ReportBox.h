#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Lines of a report a developer reads whole, such as a crash's address and frames: each on a
    line of its own, left-aligned in a fixed-width font, in a box that scrolls (sideways and
    down) where they do not fit, so that a frame's function, source line and module are never
    wrapped mid-signature nor cut. Message thread. */
class ReportBox : public juce::Component
{
public:
    ReportBox();
    ~ReportBox() override;

    /** Shows `lines`, from the first at the top left. */
    void setLines (const juce::StringArray& lines);
    const juce::StringArray& getLines() const noexcept { return lines; }

    /** The height of a box `width` wide that shows every one of `lines`, with the scroll bar
        it needs to show them whole. */
    static float heightFor (const juce::StringArray& lines, float width);

    /** Called on a right-click anywhere in the box, with where it was, in the box. */
    std::function<void (juce::Point<int>)> onMenu;

    static juce::Font font();
    static constexpr float lineHeight = 16.0f;
    static constexpr float padding = 6.0f;

    /** Where the lines scroll. */
    juce::Viewport view;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    class Lines;

    void fitContent();

    juce::StringArray lines;
    std::unique_ptr<Lines> content;

    JUCE_DECLARE_NON_COPYABLE (ReportBox)
};
