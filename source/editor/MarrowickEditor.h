#pragma once

#include "EmptyState.h"
#include "plugin/MarrowickProcessor.h"
#include "ui/AboutPanel.h"
#include "ui/InfoButton.h"
#include "ui/Logo.h"
#include "ui/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in window: a 48-pixel header bar (logo, build caption, BROWSE, the target's name,
    RELOAD, UNLOAD, AUTO RELOAD, ISOLATE, info button) over the target's own editor, or a panel that
    says why there is none. It follows the processor as an observer and changes the target
    only through the processor's operations. Message thread only.
*/
class MarrowickEditor : public juce::AudioProcessorEditor,
                       private MarrowickProcessor::Listener,
                       private juce::ComponentListener,
                       private juce::Timer,
                       private juce::AsyncUpdater
{
public:
    explicit MarrowickEditor (MarrowickProcessor& processorToShow);
    ~MarrowickEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Opens the bundle chooser; the choice arrives in chooserFinished(). */
    void browseForTarget();

    /** What the chooser's completion does with the chosen item (empty: cancelled). */
    void chooserFinished (const juce::File& result);

    /** Where the chooser opens: the folder last browsed if it still exists, else home. */
    static juce::File browseStartFolder();

    /** The window's height without a target editor, and the least it ever is: the About
        panel must fit whole over any target editor. */
    static constexpr int emptyHeight = 328;
    static constexpr int minimumWidth = 700;
    static constexpr int headerHeight = 48;

    //==============================================================================
    // Members in the order the window relies on: components go before the look-and-feel.
    juce::Rectangle<int> captionArea;
    MarrowickProcessor& processorRef;
    quarn::LookAndFeel lookAndFeel;
    quarn::Logo logo;
    juce::TextButton browseButton { "BROWSE" };
    juce::Label targetLabel;
    juce::TextButton reloadButton { "RELOAD" };
    juce::TextButton unloadButton { "UNLOAD" };
    juce::ToggleButton autoReloadButton { "AUTO RELOAD" };
    juce::ToggleButton isolateButton { "ISOLATE" };
    quarn::InfoButton infoButton;
    EmptyState emptyState;
    quarn::AboutPanel aboutPanel;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;

private:
    //==============================================================================
    void hostedPluginAboutToChange() override;
    void hostedPluginChanged() override;
    void statusChanged() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    void setUpHeader();
    void updateTargetLabel();
    void updateToggles();
    void updateButtonVisibility();
    void updateErrorTimeout();
    void updateEmptyState();
    void createHostedEditor();
    void dropHostedEditor();
    void followHostedEditorSize();
    void showHostedEditorUnlessAboutShows();
    juce::String captionText() const;
    bool targetRunsWithError() const;

    static juce::Font captionFont();
    static int toggleWidth (const juce::Button& toggle, int rowHeight);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarrowickEditor)
};
