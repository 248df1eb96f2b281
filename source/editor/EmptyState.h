#pragma once

#include "ReportBox.h"
#include "ui/HoverFade.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** What the content area shows when there is no target editor: an icon, a headline, an
    optional line of detail and a hint, centred as one block. The icon and the headline are
    one clickable area that fades towards the accent colour under the pointer. A failure's
    reason comes with a COPY REPORT button, and a right-click menu that copies it too. Message
    thread. */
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

    /** Why a load failed, under the detail line: its first line wrapped onto as many lines as
        it takes. A reason too long for the panel first gets a smaller font, then the icon's
        room, and only then loses its end (the header's tooltip still has all of it).

        The lines after the first (a crash's address and frames, one a line) are a report read
        column by column, shown whole in the report box under it: left-aligned, in a
        fixed-width font, scrolling where they do not fit. */
    juce::String reason;

    juce::String hint;
    quarn::HoverFade fade { 0.2 };

    /** To be called after a change of the texts: places the report box and the copy button. */
    void textsChanged();

    /** The whole report as a developer pastes it into a bug: the detail (the status message)
        and every line of the reason. */
    juce::String reportText() const;

    /** Puts reportText() on the system clipboard. */
    void copyReport() const;

    /** The right-click menu: "Copy report", while there is a reason to copy. */
    juce::PopupMenu reportMenu();

    /** Shows reportMenu() at `position`. */
    void showMenu (juce::Point<int> position);

    juce::TextButton copyButton { "COPY REPORT" };
    ReportBox reportBox;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The font of the headline. */
    static juce::Font headlineFont();

    /** The font of the reason's first lines, and those lines as they are drawn. */
    juce::Font reasonFont() const;
    juce::StringArray reasonLines() const;

    /** The reason's lines after its first, which the report box shows. */
    juce::StringArray reportLines() const;

private:
    /** Where the block's rows go for the panel's size and texts. */
    struct Layout
    {
        float top = 0.0f;         // of the icon's box, drawn or not
        bool showsIcon = true;
        float reasonFontHeight = 0.0f;
        juce::StringArray reasonLines;
        float reportHeight = 0.0f; // of the report box; 0: none
        juce::Rectangle<float> reportBox;
        float hintTop = 0.0f;
    };

    /** The layout, worked out again only when the size or a text it depends on changed: the
        pointer asks for the hit area on every move. */
    const Layout& layout() const;

    struct LaidOut
    {
        juce::Rectangle<int> bounds;
        bool hasDetail = false;
        juce::String reason;
        Layout layout;
    };

    mutable std::optional<LaidOut> laidOut;
    Layout workOutLayout() const;
    Layout placed (Layout) const;
    juce::Rectangle<float> iconBox (const Layout&) const;
    juce::Path iconPath (const Layout&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmptyState)
};
