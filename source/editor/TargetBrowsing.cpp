#include "MarrowickEditor.h"
#include "state/MarrowickSettings.h"

// Choosing the target: BROWSE, or a click on the empty-state panel, clears a failure on show
// and opens the system's file dialog in the folder last browsed; the chosen bundle goes to the
// processor's chooseTarget(). The dialog's completion is chooserFinished(), a function of the chosen
// file alone.

void MarrowickEditor::browseForTarget()
{
    processorRef.clearFailureBeforeBrowsing();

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
    const auto rememberedPath = quarn::hosting::MarrowickSettings::read ("browseFolder");
    const auto remembered = juce::File::isAbsolutePath (rememberedPath) ? juce::File (rememberedPath) : juce::File();

    return remembered.isDirectory() ? remembered : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void MarrowickEditor::chooserFinished (const juce::File& result)
{
    if (result == juce::File())
        return;

    quarn::hosting::MarrowickSettings::write ("browseFolder", result.getParentDirectory().getFullPathName());
    processorRef.chooseTarget (result);
}
