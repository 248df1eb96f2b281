/*
 * Keeps at most one editor of the target open, as a child of the given X window, and passes on its
 * size changes; open() and the destructor both go through close(), which stops listening before
 * the editor is deleted.
 */
#include "TargetEditor.h"

#include "editor/CreateEditorAndMakeActive.h"

namespace quarn::helper
{
TargetEditor::~TargetEditor()
{
    close();
}

std::optional<juce::Rectangle<int>> TargetEditor::open (juce::AudioProcessor& target, std::uint64_t parent, float scale)
{
    close();

    if (parent == 0 || ! target.hasEditor())
        return {};

    editor = createEditorAndMakeActive (target);

    if (editor == nullptr)
        return {};

    editor->setScaleFactor (scale);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0, reinterpret_cast<void*> (static_cast<std::uintptr_t> (parent)));
    editor->setVisible (true);
    // Added last, so that sizes taken during the set-up above reach the caller in the returned
    // bounds, not through onResized.
    editor->addComponentListener (this);
    return editor->getLocalBounds();
}

void TargetEditor::close()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);
    editor.reset();
}

void TargetEditor::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (wasResized && onResized)
        onResized (component.getLocalBounds());
}
} // namespace quarn::helper
