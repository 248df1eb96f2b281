// The X calls below need the framework's X declarations, which it only offers when asked first.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "IsolatedEditor.h"

#include "IsolatedInstance.h"

namespace quarn::hosting
{
/** A plain X window of ours for the helper's editor window to live in. */
class IsolatedEditor::ChildWindow
{
public:
    ChildWindow()
    {
        auto* x = juce::X11Symbols::getInstance();
        XSetWindowAttributes attributes {};
        attributes.background_pixmap = None;
        attributes.border_pixel = 0;
        attributes.event_mask = StructureNotifyMask;
        id = x->xCreateWindow (display, x->xRootWindow (display, x->xDefaultScreen (display)), 0, 0, 1, 1, 0, CopyFromParent,
                               InputOutput, nullptr /* the parent's visual */, CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
        x->xSync (display, False);
    }

    ~ChildWindow()
    {
        auto* x = juce::X11Symbols::getInstance();
        x->xDestroyWindow (display, id);
        x->xSync (display, False);
    }

    ::Window id = 0;

private:
    ::Display* const display = juce::XWindowSystem::getInstance()->getDisplay();

    JUCE_DECLARE_NON_COPYABLE (ChildWindow)
};

//==============================================================================
/** Keeps the embedding's X window where the embedding is in the window. The framework's
    XEmbedComponent moves its X window when it moves in its parent, but not when a parent moves:
    the plug-in window adds a new editor at its top-left and only then places it under the
    header, and moves it whenever the editor's width changes the window's. On the first opening
    that goes unseen, as the window is laid out before it is on the screen; after a reload or a
    resize, the helper's window would stay where the editor was added, unless a later notice of
    our window's size from the X server happened to move it. */
class IsolatedEditor::Placement final : private juce::ComponentMovementWatcher
{
public:
    explicit Placement (juce::XEmbedComponent& embeddingToPlace)
        : ComponentMovementWatcher (&embeddingToPlace), embedding (embeddingToPlace)
    {
    }

private:
    void componentMovedOrResized (bool wasMoved, bool) override
    {
        if (wasMoved)
            embedding.updateEmbeddedBounds();
    }

    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    using ComponentMovementWatcher::componentMovedOrResized;
    using ComponentMovementWatcher::componentVisibilityChanged;

    juce::XEmbedComponent& embedding;

    JUCE_DECLARE_NON_COPYABLE (Placement)
};

//==============================================================================
namespace
{
/** The size an editor shows at before the helper has said: a target's editor, as a rule. */
constexpr int provisionalWidth = 400, provisionalHeight = 300;
} // namespace

std::unique_ptr<IsolatedEditor> IsolatedEditor::open (IsolatedInstance& instance, std::function<void()> whenAnswered)
{
    auto window = std::make_unique<ChildWindow>();
    const auto windowId = (std::uint64_t) window->id;
    auto editor = std::unique_ptr<IsolatedEditor> (new IsolatedEditor (instance, std::move (window)));
    editor->onAnswered = std::move (whenAnswered);
    editor->setSize (provisionalWidth, provisionalHeight);

    const auto scale = (float) juce::Desktop::getInstance().getGlobalScaleFactor();
    instance.openEditorIn (windowId, scale, [safe = juce::Component::SafePointer<IsolatedEditor> (editor.get())] (std::optional<isolation::EditorSize> size)
    {
        juce::MessageManager::callAsync ([safe, size]
        {
            if (auto* shown = safe.getComponent())
                shown->helperAnswered (size);
        });
    });

    return editor;
}

void IsolatedEditor::helperAnswered (std::optional<isolation::EditorSize> size)
{
    answered = true;
    made = size.has_value();

    if (made)
        setSize (size->width, size->height);

    embedding->setVisible (made);
    repaint();

    if (auto callback = std::exchange (onAnswered, nullptr))
        callback();
}

IsolatedEditor::IsolatedEditor (IsolatedInstance& instanceToShow, std::unique_ptr<ChildWindow> childWindow)
    : AudioProcessorEditor (instanceToShow), instance (instanceToShow), window (std::move (childWindow)),
      embedding (std::make_unique<juce::XEmbedComponent> (window->id, true, false)),
      placement (std::make_unique<Placement> (*embedding))
{
    addChildComponent (*embedding); // shown once the helper has made the target's editor in it
}

IsolatedEditor::~IsolatedEditor()
{
    // The helper's window goes first, if the helper is still there to take it; then ours, once
    // the helper has let go of it, on the message thread. Nothing waits for the helper meanwhile:
    // our window is out of the editor, unmapped, until then.
    placement.reset();
    embedding.reset();

    instance.closeEditor ([keep = std::shared_ptr<ChildWindow> (std::move (window))]() mutable
    {
        juce::MessageManager::callAsync ([last = std::move (keep)] {});
    });

    instance.editorBeingDeleted (this);
}

void IsolatedEditor::targetResized (isolation::EditorSize size)
{
    setSize (size.width, size.height);
}

void IsolatedEditor::resized()
{
    embedding->setBounds (getLocalBounds());
}

void IsolatedEditor::paint (juce::Graphics& g)
{
    // Behind the helper's window while it shows; in its place when the target made none.
    if (answered && ! made)
    {
        g.setColour (juce::Colours::grey);
        g.drawFittedText ("The target made no editor", getLocalBounds().reduced (10), juce::Justification::centred, 2);
    }
}
} // namespace quarn::hosting
