#include "MarrowickEditor.h"

#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProductDetails.h"

// The window itself: its members, the header bar's layout and what the header shows of the
// processor's state. Embedding the target's editor is in HostedEditorEmbedding.cpp, choosing
// a bundle in TargetBrowsing.cpp.

namespace
{
using quarn::isInstrumentBuild;

constexpr int errorTimeoutMillis = 4000;

quarn::AboutPanel::Info aboutInfo()
{
    return { isInstrumentBuild ? "MARROWICK INSTRUMENT" : "MARROWICK AUDIO",
             MARROWICK_VERSION,
             quarn::builtWithDependencies(),
             "Dependencies:",
             quarn::productWebPage(),
             quarn::embeddedLicenseText() };
}

int textWidth (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (quarn::glyphStringBounds (font, text).getWidth());
}

/** The header row, cut into slices from either end; a slice takes what it asks for or what
    is left, whichever is less. */
struct HeaderRow
{
    // What has not been cut off yet, not the left-hand side.
    juce::Rectangle<int> left;

    juce::Rectangle<int> fromLeft (int width)  { return left.removeFromLeft (juce::jmin (width, left.getWidth())); }
    juce::Rectangle<int> fromRight (int width) { return left.removeFromRight (juce::jmin (width, left.getWidth())); }
    int remaining() const                      { return left.getWidth(); }
};
} // namespace

MarrowickEditor::MarrowickEditor (MarrowickProcessor& processorToShow)
    : juce::AudioProcessorEditor (processorToShow),
      processorRef (processorToShow),
      logo (quarn::Palette::text),
      aboutPanel (aboutInfo())
{
    // Asks the processor for the hue instead of storing it here, so the processor has to outlive
    // the look and feel.
    lookAndFeel.hueSource = [&marrowick = processorRef] { return marrowick.getAccentHue(); };
    setLookAndFeel (&lookAndFeel);
    tooltipWindow.setLookAndFeel (&lookAndFeel);

    setUpHeader();

    emptyState.setComponentID ("emptyState");
    emptyState.onClick = [this]
    {
        if (emptyState.mode == EmptyState::Mode::dismiss)
            processorRef.dismissFailure();
        else
            browseForTarget();
    };
    addChildComponent (emptyState);

    aboutPanel.setComponentID ("aboutPanel");
    addChildComponent (aboutPanel);
    // Opening or closing the panel arrives as componentVisibilityChanged(), which hides or shows
    // the target's editor.
    aboutPanel.addComponentListener (this);

    processorRef.addObserver (this);

    // The state the processor already has is fetched once here. createHostedEditor() comes last
    // because it also fills the empty state and gives the window its size, which lays out the
    // header with the label and buttons already set.
    updateTargetLabel();
    updateButtonVisibility();
    updateErrorTimeout();
    createHostedEditor();
}

MarrowickEditor::~MarrowickEditor()
{
    // Done first, so that no notification arrives while the rest is taken apart.
    processorRef.removeObserver (this);
    cancelPendingUpdate(); // the new target's editor is not made for a window that is going
    aboutPanel.removeComponentListener (this);
    dropHostedEditor();
    // Components keep a plain pointer to their look and feel; it is taken back here before the
    // lookAndFeel member is destroyed.
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
    chooser.reset(); // a dialog still open never calls back into a window that is gone
}

void MarrowickEditor::setUpHeader()
{
    logo.setComponentID ("logo");
    logo.placement = juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    logo.repaint();
    addAndMakeVisible (logo);

    browseButton.setComponentID ("browseButton");
    browseButton.onClick = [this] { browseForTarget(); };
    addAndMakeVisible (browseButton);

    targetLabel.setComponentID ("targetLabel");
    targetLabel.setFont (quarn::Fonts::medium (13.0f));
    targetLabel.setColour (juce::Label::textColourId, quarn::Palette::strong);
    targetLabel.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (targetLabel);

    reloadButton.setComponentID ("reloadButton");
    reloadButton.onClick = [this] { processorRef.reloadInBackground(); };
    addAndMakeVisible (reloadButton);

    unloadButton.setComponentID ("unloadButton");
    unloadButton.onClick = [this] { processorRef.unload(); };
    addAndMakeVisible (unloadButton);

    autoReloadButton.setComponentID ("autoReloadButton");
    autoReloadButton.setTooltip ("Reload the plugin automatically after each build");
    // Set without a notification, so that showing the stored flag does not write it back to the
    // processor.
    autoReloadButton.setToggleState (processorRef.getWindowState().autoReload, juce::dontSendNotification);
    autoReloadButton.onClick = [this] { processorRef.setAutoReload (autoReloadButton.getToggleState()); };
    addAndMakeVisible (autoReloadButton);

    isolateButton.setComponentID ("isolateButton");
    isolateButton.setTooltip ("Run the plugin in a helper process, so that a crash or a hang of it never takes the host down. "
                              "Costs a few microseconds per block and the memory of a second process; "
                              "its editor is not shown in this window yet");
    isolateButton.setToggleState (processorRef.getWindowState().isolated, juce::dontSendNotification);
    isolateButton.onClick = [this] { processorRef.setIsolated (isolateButton.getToggleState()); };
    addAndMakeVisible (isolateButton);

    infoButton.setComponentID ("infoButton");
    infoButton.onClick = [this] { aboutPanel.open(); };
    addAndMakeVisible (infoButton);
}

//==============================================================================
juce::Font MarrowickEditor::captionFont()
{
    return quarn::Fonts::regular (11.0f).withExtraKerningFactor (0.12f);
}

int MarrowickEditor::toggleWidth (const juce::Button& toggle, int rowHeight)
{
    return rowHeight + (int) std::ceil (quarn::glyphStringBounds (captionFont(), toggle.getButtonText()).getWidth() + 4.0f);
}

juce::String MarrowickEditor::captionText() const
{
    return isInstrumentBuild ? "INSTRUMENT" : "AUDIO";
}

void MarrowickEditor::paint (juce::Graphics& g)
{
    g.fillAll (quarn::Palette::background);
    g.setColour (quarn::Palette::muted);
    g.setFont (captionFont());
    g.drawText (captionText(), captionArea, juce::Justification::centredLeft, true);
}

void MarrowickEditor::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    aboutPanel.setBounds (getLocalBounds());
    emptyState.setBounds (0, headerHeight, width, juce::jmax (0, height - headerHeight));

    // Leaves 12 above and below: with a header 48 high the row is 24, and a window only 30 high
    // gives 6. Heights under 24 give 0 instead of a negative size.
    const auto rowHeight = juce::jmax (0, juce::jmin (height, headerHeight) - 24);
    HeaderRow row { { 16, 12, juce::jmax (0, width - 32), rowHeight } };

    // Square items are centred in their slices, and shrink with them when the row runs short.
    const auto infoSlice = row.fromRight (17);
    infoButton.setBounds (infoSlice.withSizeKeepingCentre (infoSlice.getWidth(), juce::jmin (17, infoSlice.getWidth())));
    row.fromRight (14);

    const auto art = logo.artBounds;
    // Keeps the artwork's proportions at a height of 18, so artwork of 100 x 25 takes 72. Artwork
    // without a height takes no room, which also avoids dividing by zero.
    const auto logoWidth = art.getHeight() > 0.0f ? (int) std::ceil (18.0f * art.getWidth() / art.getHeight()) : 0;
    const auto logoSlice = row.fromLeft (logoWidth);
    logo.setBounds (logoSlice.withSizeKeepingCentre (logoSlice.getWidth(), 18));

    row.fromLeft (10);

    // What follows the caption keeps its widths where it can. At the narrowest window, with
    // RELOAD and UNLOAD showing, the row is too short: the label squeezes first, down to its
    // text at the least scale it is drawn at, and then the build's caption gives way (it is
    // drawn with an ellipsis), so that the target's name stays readable.
    const auto captionWanted = textWidth (captionFont(), captionText()) + 2;
    const auto togglesWidth = toggleWidth (autoReloadButton, rowHeight) + 8 + toggleWidth (isolateButton, rowHeight);
    // These sums repeat the slices cut further down: 20 + 76 + 4 is a gap, the browse button and a
    // gap, and a hidden RELOAD or UNLOAD adds nothing here just as it gets no slice there. A width
    // changed in one place has to be changed in the other.
    const auto leftOfLabel = 20 + 76 + 4;
    const auto rightOfLabel = 8 + (reloadButton.isVisible() ? 76 + 4 : 0) + (unloadButton.isVisible() ? 76 + 8 : 0) + togglesWidth;
    const auto spaceAfterCaption = row.remaining() - captionWanted - leftOfLabel;
    // An error over a running target may use the free space, but its cap is never below 150: with
    // 365 after the caption and toggles of 160 it is 205 - 16 = 189. Otherwise the label is capped
    // at 150.
    const auto labelCap = targetRunsWithError() ? juce::jmax (166, spaceAfterCaption - togglesWidth) - 16 : 150;
    const auto textOfLabel = textWidth (targetLabel.getFont(), targetLabel.getText());
    const auto wantedLabel = juce::jmin (textOfLabel + 8, labelCap);
    const auto leastLabel = juce::jmin (wantedLabel, (int) std::ceil ((float) textOfLabel * targetLabel.getMinimumHorizontalScale()) + 8);
    // Say 365 is left after a caption of 82, the label's text is 100 wide and 332 is needed to its
    // right. The label wants 108 and can go down to 78, so the row is 108 + 332 - 365 = 75 short:
    // the label gives 30 and the caption the other 45.
    const auto shortBy = juce::jmax (0, wantedLabel + rightOfLabel - spaceAfterCaption);
    const auto labelGives = juce::jmin (shortBy, wantedLabel - leastLabel);
    const auto captionGives = juce::jmin (captionWanted, shortBy - labelGives);

    captionArea = row.fromLeft (captionWanted - captionGives);
    row.fromLeft (20);
    browseButton.setBounds (row.fromLeft (76));
    row.fromLeft (4);
    // Once both have given all they can, the label shrinks further here, down to nothing, so that
    // the buttons and toggles keep their widths as long as possible.
    targetLabel.setBounds (row.fromLeft (juce::jmin (wantedLabel - labelGives, juce::jmax (0, row.remaining() - rightOfLabel))));
    row.fromLeft (8);

    if (reloadButton.isVisible())
    {
        reloadButton.setBounds (row.fromLeft (76));
        row.fromLeft (4);
    }

    if (unloadButton.isVisible())
    {
        unloadButton.setBounds (row.fromLeft (76));
        row.fromLeft (8);
    }

    autoReloadButton.setBounds (row.fromLeft (toggleWidth (autoReloadButton, rowHeight)));
    row.fromLeft (8);
    isolateButton.setBounds (row.fromLeft (toggleWidth (isolateButton, rowHeight)));

    // Only moved, never sized: the window follows the editor's size, and componentMovedOrResized()
    // ignores a mere move, so this does not start another layout. An editor 500 wide in a window
    // of 700 starts at 100.
    if (hostedEditor != nullptr)
        hostedEditor->setTopLeftPosition ((width - hostedEditor->getWidth()) / 2, headerHeight);
}

//==============================================================================
bool MarrowickEditor::targetRunsWithError() const
{
    const auto state = processorRef.getWindowState();
    // Separates an error over a target that still runs from one with nothing running: the first
    // borrows the label for a while, the second fills the empty state.
    return state.targetRuns && state.statusIsError;
}

void MarrowickEditor::updateTargetLabel()
{
    const auto state = processorRef.getWindowState();
    const auto loaded = state.targetRuns;
    const auto hasTarget = state.targetBundle != juce::File();

    targetLabel.setText (targetRunsWithError() ? state.statusText
                         : hasTarget           ? state.targetBundle.getFileNameWithoutExtension()
                                               : juce::String(),
                         juce::dontSendNotification);

    juce::StringArray lines;
    // A reason counts only together with an error, so one left over in the state is not shown.
    const auto reason = state.statusIsError ? state.failureReason : juce::String();

    // A failure with a reason leads with its message and why, whether or not a target runs.
    if (targetRunsWithError() || reason.isNotEmpty())
        lines.add (state.statusText);

    if (reason.isNotEmpty())
        lines.add (reason);

    if (hasTarget)
        lines.add (state.targetBundle.getFullPathName());

    if (loaded)
        lines.add ("Loaded at " + juce::Time (state.loadedAtMillis).toString (false, true, true, true));

    if (loaded && state.helperPid > 0)
        lines.add ("Runs in helper process " + juce::String (state.helperPid)
                   + (state.helperWithoutRealtime ? " without real-time priority: its blocks may come late when the machine is busy" : ""));

    if (loaded && state.boundSlotCount < state.automatableCount)
        lines.add (juce::String (state.boundSlotCount) + "/" + juce::String (state.automatableCount) + " parameters automatable");

    if (loaded && state.newBuildAvailable)
        lines.add ("New build available: press Reload");

    targetLabel.setTooltip (lines.joinIntoString ("\n"));
    // The label's width depends on its text, so the row is cut again even though the window kept
    // its size.
    resized();
}

void MarrowickEditor::updateToggles()
{
    // A host restoring a project sets the flags behind the window's back.
    const auto state = processorRef.getWindowState();
    autoReloadButton.setToggleState (state.autoReload, juce::dontSendNotification);
    isolateButton.setToggleState (state.isolated, juce::dontSendNotification);
}

void MarrowickEditor::updateButtonVisibility()
{
    // A target whose failure was dismissed waits for its next build: RELOAD tries it again
    // and UNLOAD forgets it.
    const auto state = processorRef.getWindowState();
    const auto hasTarget = state.targetRuns || state.targetBundle != juce::File();
    const auto shouldShow = hasTarget && ! state.statusIsError;

    // The layout is skipped only when both already match; a change of either alters the widths in
    // resized().
    if (reloadButton.isVisible() == shouldShow && unloadButton.isVisible() == shouldShow)
        return;

    reloadButton.setVisible (shouldShow);
    unloadButton.setVisible (shouldShow);
    resized();
}

void MarrowickEditor::updateErrorTimeout()
{
    // startTimer() on a running timer starts the wait over, so each status change during an error
    // gives it the full 4 seconds again.
    if (targetRunsWithError())
        startTimer (errorTimeoutMillis);
    else
        stopTimer();
}

void MarrowickEditor::statusChanged()
{
    updateToggles();
    updateTargetLabel();
    updateButtonVisibility();
    updateEmptyState();
    updateErrorTimeout();
}

void MarrowickEditor::timerCallback()
{
    // An error shown over a running target gives way to the target's name again.
    stopTimer();

    processorRef.showRunningTargetAgain();
}

void MarrowickEditor::hostedPluginChanged()
{
    updateToggles();
    updateTargetLabel();
    updateButtonVisibility();

    // The load that swapped a target in took its own turn of the message thread, which is the
    // host's UI thread: the new target's editor gets the next one.
    if (processorRef.hostedInstance() != nullptr)
    {
        // Repeated changes before the next turn merge into one call, which looks up the instance
        // only when it runs. If updateEmptyState() runs while the call is pending, it hides the
        // empty state.
        triggerAsyncUpdate();
        return;
    }

    // A call still pending for an earlier target must go first: it would make updateEmptyState()
    // hide the empty state just when there is no editor to show.
    cancelPendingUpdate();
    createHostedEditor();
}

void MarrowickEditor::handleAsyncUpdate()
{
    // The update no longer counts as pending by now, so the empty state can show if the target
    // turns out to have no editor.
    createHostedEditor();
}

void MarrowickEditor::updateEmptyState()
{
    // Until the new target's editor is made, nothing claims that it has none.
    emptyState.setVisible (hostedEditor == nullptr && ! isUpdatePending());

    if (hostedEditor != nullptr)
        return;

    if (processorRef.hostedInstance() != nullptr)
    {
        emptyState.mode = EmptyState::Mode::choose;
        emptyState.headline = "NO EDITOR";
        emptyState.detail = processorRef.hostedInstance()->getName() + " has no editor";
        emptyState.reason = {};
        emptyState.hint = "Click to choose a .vst3";
    }
    else if (const auto state = processorRef.getWindowState(); state.statusIsError)
    {
        emptyState.mode = EmptyState::Mode::dismiss;
        emptyState.headline = "LOAD FAILED";
        emptyState.detail = state.statusText;
        emptyState.reason = state.failureReason;
        emptyState.hint = "Click to dismiss";
    }
    else if (state.targetBundle != juce::File())
    {
        emptyState.mode = EmptyState::Mode::choose;
        emptyState.headline = "WAITING FOR A BUILD";
        emptyState.detail = state.targetBundle.getFileName();
        emptyState.reason = {};
        emptyState.hint = "Click to choose a .vst3";
    }
    else
    {
        emptyState.mode = EmptyState::Mode::choose;
        emptyState.headline = "NO TARGET";
        emptyState.detail = {};
        emptyState.reason = {};
        emptyState.hint = "Click to choose a .vst3";
    }

    emptyState.textsChanged();
}
