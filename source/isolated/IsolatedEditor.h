#pragma once

#include "isolation/HelperMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>

namespace quarn::hosting
{
class IsolatedInstance;

/** The editor of a target that runs in a helper process, shown in our window: the helper
    makes the target's editor as a child of an X window of ours, which a juce::XEmbedComponent
    places where this editor is.

    That window is ours, not the helper's, so that nothing of ours refers to a window of the
    helper: when the helper crashes, the X server takes its windows away and ours stays, to be
    deleted without an X error. The helper decides the editor's size; this editor follows it,
    and the helper's window follows wherever this editor or the window holding it moves.

    The helper is asked to make the editor without waiting: until it answers, this editor shows
    nothing, at the size of the editor the target had before, or a plain one; then it takes the
    editor's size, or says that the target made none. Message thread.
*/
class IsolatedEditor : public juce::AudioProcessorEditor
{
public:
    /** The target's editor in a new window of ours, asked of the helper now. `whenAnswered` (may
        be empty) is called once the helper has answered, on the message thread. */
    static std::unique_ptr<IsolatedEditor> open (IsolatedInstance& instance, std::function<void()> whenAnswered = {});

    /** Whether the helper has answered, with the editor or without. */
    bool hasTheHelpersAnswer() const noexcept { return answered; }

    /** Whether the helper made the target's editor: false until it has answered. */
    bool showsTheTargetsEditor() const noexcept { return made; }

    ~IsolatedEditor() override;

    /** The helper's editor took this size of its own accord. */
    void targetResized (isolation::EditorSize size);

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    class ChildWindow;
    class Placement;

    IsolatedEditor (IsolatedInstance& instance, std::unique_ptr<ChildWindow> window);

    void helperAnswered (std::optional<isolation::EditorSize> size);

    IsolatedInstance& instance;
    std::unique_ptr<ChildWindow> window;
    std::unique_ptr<juce::XEmbedComponent> embedding;
    std::unique_ptr<Placement> placement; // of the embedding's X window, wherever a parent moves
    std::function<void()> onAnswered;
    bool answered = false, made = false;

    JUCE_DECLARE_NON_COPYABLE (IsolatedEditor)
};
} // namespace quarn::hosting
