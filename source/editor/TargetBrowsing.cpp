#include "MarrowickEditor.h"

// Choosing the target: BROWSE, or a click on the empty-state panel, clears a failure on show
// and opens the system's file dialog in the folder last browsed; the chosen bundle goes to the
// processor's load(). The dialog's completion is chooserFinished(), a function of the chosen
// file alone.

void MarrowickEditor::browseForTarget()
{
    clearFailureOnShow();

    // A new chooser replaces the last one, whose result is then never delivered.
    chooser = std::make_unique<juce::FileChooser> ("Choose the plugin to host (.vst3)", browseStartFolder(), "*.vst3", true);

    constexpr auto chooserFlags = juce::FileBrowserComponent::openMode
                         | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::canSelectDirectories;

    chooser->launchAsync (chooserFlags, [this] (const juce::FileChooser& finished)
    {
        for (const auto& url : finished.getURLResults())
        {
            if (url.isLocalFile())
            {
                chooserFinished (url.getLocalFile());
                return;
            }
        }

        chooserFinished ({});
    });
}

juce::File MarrowickEditor::browseStartFolder()
{
    const auto rememberedPath = MarrowickProcessor::readSetting ("browseFolder");
    const auto remembered = juce::File::isAbsolutePath (rememberedPath) ? juce::File (rememberedPath) : juce::File();

    return remembered.isDirectory() ? remembered : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void MarrowickEditor::clearFailureOnShow()
{
    if (processorRef.hostedInstance() == nullptr && processorRef.statusIsError && processorRef.pendingHostedState.isEmpty())
        processorRef.unload();
    else if (targetRunsWithError())
        processorRef.setStatus (processorRef.hostedInstance()->getName(), false);

    // A failed target whose state still waits stays current, to be retried with that state.
}

void MarrowickEditor::chooserFinished (const juce::File& result)
{
    if (result == juce::File())
        return;

    MarrowickProcessor::writeSetting ("browseFolder", result.getParentDirectory().getFullPathName());
    if (result == processorRef.targetBundle)
    {
        if (processorRef.hostedInstance() != nullptr)
        {
            // Choosing the running target again does not reload it; RELOAD does.
            if (processorRef.statusIsError)
                processorRef.setStatus (processorRef.hostedInstance()->getName(), false);

            return;
        }

        if (result.isDirectory())
        {
            const auto waitingState = processorRef.pendingHostedState;
            loadChosenBundle (result, &waitingState, true);
            return;
        }
    }

    if (result.hasFileExtension (".vst3") && result.isDirectory())
    {
        loadChosenBundle (result, nullptr, false);
        return;
    }

    refuseNonBundle (result);
}

void MarrowickEditor::loadChosenBundle (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    // Copied off the message thread, which is the host's UI thread while this window is open.
    processorRef.loadInBackground (bundle, hostedState, keepSlotBindings);
}

void MarrowickEditor::refuseNonBundle (const juce::File& result)
{
        const auto message = "Not a .vst3 bundle: " + result.getFileName();

    if (processorRef.hostedInstance() != nullptr || ! processorRef.pendingHostedState.isEmpty())
    {
        processorRef.setStatus (message, true);
        return;
    }

    {
        const juce::ScopedLock instanceScope (processorRef.instanceLock);
        processorRef.targetBundle = juce::File();

        for (auto& id : processorRef.slotTargetIds)
            id = {};
    }

    processorRef.setStatus (message, true);
    processorRef.listeners.call ([] (MarrowickProcessor::Listener& l) { l.hostedPluginChanged(); });
}
