#include "CreateEditorAndMakeActive.h"
#include "MarrowickEditor.h"

// The target's own editor inside the window: made from the hosted instance after every change
// of the target, deleted before that instance goes, placed under the header at its own size,
// with the window following that size and hidden while the About panel covers it.

namespace
{
// The window is as wide as the target's editor, at least 700, and 48 higher, but never lower
// than without one, so that the About panel always fits whole.
juce::Point<int> windowSizeFor (const juce::Component* hostedEditor)
{
    if (hostedEditor == nullptr)
        return { MarrowickEditor::minimumWidth, MarrowickEditor::emptyHeight };

    return { juce::jmax (MarrowickEditor::minimumWidth, hostedEditor->getWidth()),
             juce::jmax (MarrowickEditor::emptyHeight, hostedEditor->getHeight() + MarrowickEditor::headerHeight) };
}
} // namespace

void MarrowickEditor::hostedPluginAboutToChange()
{
    dropHostedEditor();
}

void MarrowickEditor::dropHostedEditor()
{
    if (hostedEditor == nullptr)
        return;

    hostedEditor->removeComponentListener (this);
    removeChildComponent (hostedEditor.get());
    hostedEditor.reset();
}

void MarrowickEditor::createHostedEditor()
{
    dropHostedEditor();

    if (auto* instance = processorRef.hostedInstance())
    {
        hostedEditor = quarn::createEditorAndMakeActive (*instance);

        if (hostedEditor != nullptr)
        {
            hostedEditor->setComponentID ("hostedEditor");
            addAndMakeVisible (*hostedEditor);
            hostedEditor->addComponentListener (this);
        }
    }

    aboutPanel.toFront (false);
    showHostedEditorUnlessAboutShows();
    updateEmptyState();
    followHostedEditorSize();
    repaint();
}

void MarrowickEditor::followHostedEditorSize()
{
    const auto size = windowSizeFor (hostedEditor.get());

    if (getWidth() == size.x && getHeight() == size.y)
        resized();
    else
        setSize (size.x, size.y);
}

void MarrowickEditor::showHostedEditorUnlessAboutShows()
{
    if (hostedEditor == nullptr)
        return;

    // A target's editor shows in a native window of its own, above all the window paints, and
    // the framework's X11 embedding leaves that window on the screen when its component is
    // hidden: taken out of the window while the About panel shows, it is taken off the screen.
    const auto show = ! aboutPanel.isVisible();
    hostedEditor->setVisible (show);

    if (show && hostedEditor->getParentComponent() != this)
    {
        addChildComponent (*hostedEditor);
        aboutPanel.toFront (false);
    }
    else if (! show && hostedEditor->getParentComponent() == this)
    {
        removeChildComponent (hostedEditor.get());
    }
}

void MarrowickEditor::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || &component != hostedEditor.get())
        return;

    // A hosted editor built with the framework may resize itself from its own message thread;
    // the window follows on ours.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        followHostedEditorSize();
        return;
    }

    juce::MessageManager::callAsync ([window = juce::Component::SafePointer<MarrowickEditor> (this)]
    {
        if (window != nullptr)
            window->followHostedEditorSize();
    });
}

void MarrowickEditor::componentVisibilityChanged (juce::Component& component)
{
    if (&component == &aboutPanel)
        showHostedEditorUnlessAboutShows();
}
