#pragma once

#include "editor/MarrowickEditor.h"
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
    opens it: through createEditor(), on the desktop when asked. */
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
        window.reset (dynamic_cast<MarrowickEditor*> (processor->createEditor()));

        if (onDesktop)
        {
            window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            window->setVisible (true);
        }

        return *window;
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
