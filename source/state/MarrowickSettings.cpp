#include "MarrowickSettings.h"
#include "plugin/MarrowickBuild.h"

// The per-user data directory and this build's settings file: one XML document whose root
// element carries every setting as an attribute. Every access re-reads the file, so several
// instances of one build share it; the last completed write wins.

namespace quarn::hosting
{
namespace
{
const juce::String settingsRootTag ("MarrowickSettings");

std::unique_ptr<juce::XmlElement> readSettingsDocument()
{
    const auto file = MarrowickSettings::getSettingsFile();

    if (! file.existsAsFile())
        return {};

    return juce::parseXML (file);
}
} // namespace

juce::File MarrowickSettings::getDataDirectory()
{
    return dataDirectoryFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File MarrowickSettings::getHotreloadFolder()
{
    return getDataDirectory().getChildFile ("hotreload");
}

juce::File MarrowickSettings::dataDirectoryFor (const juce::File& executable)
{
    // executable -> its platform folder -> Contents -> the bundle, when there is one
    const auto candidateBundle = executable.getParentDirectory().getParentDirectory().getParentDirectory();

    if (candidateBundle.hasFileExtension (".vst3"))
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support/Quarn Ostrel/Marrowick");

    return executable.getSiblingFile ("Marrowick Data");
}

juce::File MarrowickSettings::loadRecordFolder()
{
    return getDataDirectory().getChildFile ("loading");
}

juce::File MarrowickSettings::getSettingsFile()
{
    return getDataDirectory().getChildFile (quarn::isInstrumentBuild ? "settings-instrument.xml"
                                                                      : "settings-audio.xml");
}

juce::String MarrowickSettings::read (const juce::String& key)
{
    if (auto document = readSettingsDocument())
        return document->getStringAttribute (key);

    return {};
}

void MarrowickSettings::write (const juce::String& key, const juce::String& value)
{
    auto document = readSettingsDocument();

    // A document of another kind is replaced, not merged: its attributes are not ours.
    if (document == nullptr || ! document->getTagName().equalsIgnoreCase (settingsRootTag))
        document = std::make_unique<juce::XmlElement> (settingsRootTag);

    if (value.isNotEmpty())
        document->setAttribute (key, value);
    else
        document->removeAttribute (key);

    const auto file = getSettingsFile();

    if (! file.getParentDirectory().createDirectory())
        return;

    // Written to a temporary file beside the settings file, which then replaces it.
    document->writeTo (file);
}

void MarrowickSettings::rememberTarget (const juce::File& bundle)
{
    write ("target", bundle.getFullPathName());
}
} // namespace quarn::hosting
