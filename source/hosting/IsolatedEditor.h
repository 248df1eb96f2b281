#pragma once

#include "isolation/HelperMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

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
    Message thread.
*/
class IsolatedEditor : public juce::AudioProcessorEditor
{
public:
    /** The target's editor in a new window of ours, or null when the helper makes none. */
    static std::unique_ptr<IsolatedEditor> open (IsolatedInstance& instance);

    ~IsolatedEditor() override;

    /** The helper's editor took this size of its own accord. */
    void targetResized (isolation::EditorSize size);

    void resized() override;

private:
    class ChildWindow;
    class Placement;

    IsolatedEditor (IsolatedInstance& instance, std::unique_ptr<ChildWindow> window);

    IsolatedInstance& instance;
    std::unique_ptr<ChildWindow> window;
    std::unique_ptr<juce::XEmbedComponent> embedding;
    std::unique_ptr<Placement> placement; // of the embedding's X window, wherever a parent moves

    JUCE_DECLARE_NON_COPYABLE (IsolatedEditor)
};
} // namespace quarn::hosting
