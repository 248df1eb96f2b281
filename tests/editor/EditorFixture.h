#pragma once

#include "editor/CreateEditorAndMakeActive.h"
#include "editor/MarrowickEditor.h"
#include "isolated/IsolatedEditor.h"
#include "support/LifecycleFixture.h"
#include "support/MouseEvents.h"
#include "support/RecordingContext.h"
#include "support/TargetState.h"
#include "ui/Accent.h"
#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProductDetails.h"

namespace testkit
{
/** A processor as a host leaves it after creating it, and its window, opened the way a host
    opens it: as its active editor, on the desktop when asked. */
class EditorWindow : public Lifecycle
{
public:
    void TearDown() override
    {
        closeWindow();
        Lifecycle::TearDown();
    }

    MarrowickEditor& openWindow (bool onDesktop = false)
    {
        window.reset (dynamic_cast<MarrowickEditor*> (quarn::createEditorAndMakeActive (*processor).release()));

        if (onDesktop)
        {
            window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            window->setVisible (true);
        }

        waitForTheHelpersEditor();
        return *window;
    }

    /** A target in a helper has its editor made there: until the helper answers, the window
        shows a place for it at a provisional size. Waits for what a user sees a moment later. */
    void waitForTheHelpersEditor()
    {
        if (auto* isolated = dynamic_cast<quarn::hosting::IsolatedEditor*> (window->hostedEditor.get()))
        {
            ASSERT_TRUE (pumpUntil ([isolated] { return isolated->hasTheHelpersAnswer(); }, 10000)) << "the helper answered";
        }
    }

    void closeWindow()
    {
        window.reset();
    }

    /** Loads a copy of this build's test plug-in with `config`, as a user's pick does. */
    void loadTarget (const juce::String& config, const juce::String& name = {})
    {
        auto& bundle = makeBundle (config, name);
        ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    }

    juce::Component* child (const juce::String& componentId) const
    {
        return window->findChildWithID (componentId);
    }

    std::unique_ptr<MarrowickEditor> window;
};

/** The width a text takes in a font, as the window measures it. */
inline int measuredWidth (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (quarn::glyphStringBounds (font, text).getWidth());
}
} // namespace testkit
