#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quarn::helper
{
/** The target's editor, shown inside our plug-in's window in the host's process: its window is
    made as a child of an X window our plug-in owns there, so it shows, moves and goes with that
    window, and the X server takes it away with this process if it ends. Message thread.

    The editor decides its own size, as it does in our plug-in's process, where the user does not
    resize the window: our plug-in is told every size the editor takes, and its window follows.
*/
class TargetEditor : private juce::ComponentListener
{
public:
    TargetEditor() = default;
    ~TargetEditor() override;

    /** Called with the editor's new size whenever it changes, however it was asked to. */
    std::function<void (juce::Rectangle<int>)> onResized;

    /** Opens `target`'s editor in the X window `parent` at `scale`: its size, or nothing when
        the target has no editor or makes none. An editor already open is closed first. */
    std::optional<juce::Rectangle<int>> open (juce::AudioProcessor& target, std::uint64_t parent, float scale);

    /** Deletes the editor, and its window with it. */
    void close();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (TargetEditor)
};
} // namespace quarn::helper
