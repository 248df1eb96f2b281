/*
 * Builds a test plug-in's configuration from an XML element, starting from the struct's defaults.
 * loadFromOwnBundle finds and parses the file, then fromXml sets the one default that depends on
 * the kind of plug-in and passes the same config through three readers, for parameters, buses and
 * behaviour. Small parsers turn attribute text into lists, sizes, flags and enum values. The
 * acceptance lists are completed last, since their defaults copy channel counts the readers may
 * change.
 */
#include "TargetConfig.h"

namespace
{
// Splits at spaces and commas and drops tokens holding anything but digits, so a sign excludes a
// number: "1 -2 4" gives { 1, 4 }. Empty text gives an empty list, which the callers take as
// nothing configured.
juce::Array<int> parseCounts (const juce::String& text)
{
    juce::Array<int> counts;

    for (const auto& token : juce::StringArray::fromTokens (text, " ,", {}))
        if (token.containsOnly ("0123456789"))
            counts.add (token.getIntValue());

    return counts;
}

/** "400x300" -> { 400, 300 }; anything else leaves the defaults alone. */
void parseSize (const juce::String& text, int& width, int& height)
{
    const auto parts = juce::StringArray::fromTokens (text, "x", {});

    // Both numbers must be positive before either is stored, so width and height change together
    // or not at all: "400x0" leaves both as they were.
    if (parts.size() == 2 && parts[0].getIntValue() > 0 && parts[1].getIntValue() > 0)
    {
        width = parts[0].getIntValue();
        height = parts[1].getIntValue();
    }
}

/** "io latency reload" -> the restarts asked for, as TargetConfig::Restart flags. */
int parseRestarts (const juce::String& text)
{
    const auto words = juce::StringArray::fromTokens (text, " ,", {});
    // Each word found adds its bit and other words are ignored: "io latency" gives 2 | 8 = 10. The
    // processor hands the result to the host unchanged, so the bits must equal the VST3 flags.
    return (words.contains ("io") ? TargetConfig::restartIo : 0)
         | (words.contains ("latency") ? TargetConfig::restartLatency : 0)
         | (words.contains ("reload") ? TargetConfig::restartReload : 0);
}

// A missing or unknown word gives the fallback, for which the caller passes the value already in
// the config. Matching is case-sensitive.
TargetConfig::Audio parseAudio (const juce::String& text, TargetConfig::Audio fallback)
{
    if (text == "pass")
        return TargetConfig::Audio::pass;
    if (text == "dc")
        return TargetConfig::Audio::dc;
    if (text == "silence")
        return TargetConfig::Audio::silence;
    if (text == "parameter")
        return TargetConfig::Audio::parameter;
    if (text == "sidechain")
        return TargetConfig::Audio::sidechain;
    if (text == "notes")
        return TargetConfig::Audio::notes;

    return fallback;
}

TargetConfig::MidiOut parseMidiOut (const juce::String& text, TargetConfig::MidiOut fallback)
{
    if (text == "none")
        return TargetConfig::MidiOut::none;
    if (text == "echo")
        return TargetConfig::MidiOut::echo;
    if (text == "arpeggio")
        return TargetConfig::MidiOut::arpeggio;

    return fallback;
}

// The order of the elements is kept, and it matters: without a levelParameter attribute the
// processor takes the first one as its level parameter.
void readParameters (const juce::XmlElement& xml, TargetConfig& config)
{
    for (auto* element : xml.getChildWithTagNameIterator ("parameter"))
    {
        const auto id = element->getStringAttribute ("id");

        if (id.isEmpty())
            continue;

        // A missing name falls back to the id, and the default is clamped to the 0 to 1 range the
        // processor gives the parameter: 1.5 becomes 1.
        config.parameters.push_back ({ id,
                                       element->getStringAttribute ("name", id),
                                       juce::jlimit (0.0f, 1.0f, (float) element->getDoubleAttribute ("default", 0.0)),
                                       element->getBoolAttribute ("automatable", true) });
    }

    if (auto* bypass = xml.getChildByName ("bypass"))
    {
        config.hasBypass = true;
        config.bypassId = bypass->getStringAttribute ("id", config.bypassId);
        config.bypassName = bypass->getStringAttribute ("name", config.bypassName);
    }
}

void readBuses (const juce::XmlElement& xml, TargetConfig& config)
{
    // The fallback is the count fromXml has just set, 0 for an instrument and 2 for an effect.
    // Negative counts become 0, which means no bus.
    config.mainInputChannels = juce::jmax (0, xml.getIntAttribute ("mainInput", config.mainInputChannels));
    config.mainOutputChannels = juce::jmax (0, xml.getIntAttribute ("mainOutput", config.mainOutputChannels));
    config.sidechainChannels = juce::jmax (0, xml.getIntAttribute ("sidechain", config.sidechainChannels));
    config.acceptedMainInputs = parseCounts (xml.getStringAttribute ("acceptMainInput"));
    config.acceptedMainOutputs = parseCounts (xml.getStringAttribute ("acceptMainOutput"));
    config.acceptedSidechains = parseCounts (xml.getStringAttribute ("acceptSidechain"));
    config.acceptsNothing = xml.getBoolAttribute ("acceptNothing", false);
}

void readBehaviour (const juce::XmlElement& xml, TargetConfig& config)
{
    config.latencySamples = juce::jmax (0, xml.getIntAttribute ("latency", 0));
    config.tailSeconds = juce::jmax (0.0, xml.getDoubleAttribute ("tail", 0.0));
    config.audio = parseAudio (xml.getStringAttribute ("audio"), config.audio);
    config.dcLevel = (float) xml.getDoubleAttribute ("dcLevel", config.dcLevel);
    // Falls back to the dcLevel just read, so this must come after it: dcLevel="0.25" alone makes
    // both levels 0.25.
    config.offlineDcLevel = (float) xml.getDoubleAttribute ("offlineDcLevel", config.dcLevel);
    config.levelParameter = xml.getStringAttribute ("levelParameter");
    config.midiOut = parseMidiOut (xml.getStringAttribute ("midiOut"), config.midiOut);
    config.arpeggioPeriod = juce::jmax (1, xml.getIntAttribute ("arpeggioPeriod", config.arpeggioPeriod));

    std::vector<int> notes;

    // Only MIDI note numbers up to 127 are kept; if none is left, the default notes stay, so the
    // cycle is never empty.
    for (auto note : parseCounts (xml.getStringAttribute ("arpeggioNotes")))
        if (note < 128)
            notes.push_back (note);

    if (! notes.empty())
        config.arpeggioNotes = notes;

    parseSize (xml.getStringAttribute ("editorSize"), config.editorWidth, config.editorHeight);
    parseSize (xml.getStringAttribute ("resizeTo"), config.resizeWidth, config.resizeHeight);
    config.resizeAfterMs = juce::jmax (1, xml.getIntAttribute ("resizeAfterMs", config.resizeAfterMs));
    config.resizeBackAfterMs = juce::jmax (0, xml.getIntAttribute ("resizeBackAfterMs", 0));
    config.text = xml.getStringAttribute ("text");

    // Pads only the missing part: "abc" with stateBytes="10" gains seven x. Text already that long
    // is not cut.
    if (const auto stateBytes = xml.getIntAttribute ("stateBytes"); stateBytes > config.text.length())
        config.text += juce::String::repeatedString ("x", stateBytes - config.text.length());

    // -1 stands for never because 0 is a level a test can ask for; the code that uses it checks
    // for >= 0.
    config.turnLevelTo = (float) xml.getDoubleAttribute ("turnLevelTo", -1.0);
    config.turnLevelAfterMs = juce::jmax (1, xml.getIntAttribute ("turnLevelAfterMs", config.turnLevelAfterMs));
    config.turnLevelWithoutEditor = xml.getBoolAttribute ("turnLevelWithoutEditor");
    config.levelOnKey = (float) xml.getDoubleAttribute ("levelOnKey", -1.0);
    config.goAfterMs = juce::jmax (0, xml.getIntAttribute ("goAfterMs", 0));
    config.destroyedFile = xml.getStringAttribute ("destroyedFile");
    config.startChild = xml.getBoolAttribute ("startChild");
    config.busyInBackground = xml.getBoolAttribute ("busyInBackground");
    config.strayThread = xml.getBoolAttribute ("strayThread");
    config.lingeringThreadMs = juce::jmax (0, xml.getIntAttribute ("lingeringThreadMs", 0));
    config.systemType = xml.getBoolAttribute ("systemType");
    config.restartAfterMs = juce::jmax (0, xml.getIntAttribute ("restartAfterMs", 0));
    config.restarts = parseRestarts (xml.getStringAttribute ("restart"));
    config.refuseAfterRestart = xml.getBoolAttribute ("refuseAfterRestart");
    config.latencyAfterRestart = xml.getIntAttribute ("latencyAfterRestart", -1);
    config.constructorMs = juce::jmax (0, xml.getIntAttribute ("constructorMs", 0));
    config.blockMs = juce::jmax (0, xml.getIntAttribute ("blockMs", 0));
    config.slowBlockAfterBlocks = juce::jmax (0, xml.getIntAttribute ("slowBlockAfterBlocks", 0));
    config.slowBlockMs = juce::jmax (0, xml.getIntAttribute ("slowBlockMs", 0));
    config.stateMs = juce::jmax (0, xml.getIntAttribute ("stateMs", 0));
    config.extraStateBytes = juce::jmax (0, xml.getIntAttribute ("extraStateBytes", 0));
    config.abortInConstructor = xml.getBoolAttribute ("abortInConstructor");
    config.throwInConstructor = xml.getStringAttribute ("throwInConstructor");

    // Positions in these lists are cast to the enums, so both must keep the enumerators' order:
    // "state" is at 4, as is FailIn::state. An unknown word gives -1, raised to 0: nowhere or
    // segfault.
    const juce::StringArray places { "", "block", "prepare", "constructor", "state", "destructor" };
    const juce::StringArray ways { "segfault", "abort", "stackOverflow", "exit", "hang", "wait", "assert" };
    config.failIn = (TargetConfig::FailIn) juce::jmax (0, places.indexOf (xml.getStringAttribute ("failIn")));
    config.failHow = (TargetConfig::FailHow) juce::jmax (0, ways.indexOf (xml.getStringAttribute ("failHow")));
    config.failAfterBlocks = juce::jmax (0, xml.getIntAttribute ("failAfterBlocks", 0));
}

/** Unlisted acceptance means "only what I offer", so a plain config accepts its own layout. */
void fillAcceptanceDefaults (TargetConfig& config)
{
    if (config.acceptedMainInputs.isEmpty())
        config.acceptedMainInputs.add (config.mainInputChannels);

    if (config.acceptedMainOutputs.isEmpty())
        config.acceptedMainOutputs.add (config.mainOutputChannels);

    // 0 is the count of a disabled side-chain bus, so a host may switch it off: one configured
    // channel accepts 0 and 1.
    if (config.acceptedSidechains.isEmpty())
        config.acceptedSidechains.addArray ({ 0, config.sidechainChannels });
}
} // namespace

TargetConfig TargetConfig::fromXml (const juce::XmlElement* xml, bool isInstrument)
{
    TargetConfig config;
    config.mainInputChannels = isInstrument ? 0 : 2;

    if (xml != nullptr && xml->hasTagName ("testtarget"))
    {
        readParameters (*xml, config);
        readBuses (*xml, config);
        readBehaviour (*xml, config);
    }

    // Overrides whatever the XML asked for, as only an instrument produces MIDI.
    if (! isInstrument)
        config.midiOut = MidiOut::none;

    fillAcceptanceDefaults (config);
    return config;
}

TargetConfig TargetConfig::loadFromOwnBundle (bool isInstrument)
{
    // Inside a plug-in the "executable" is <Name>.vst3/Contents/x86_64-linux/<Name>.so.
    const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Two levels up from the binary is Contents, which holds Resources.
    const auto file = binary.getParentDirectory().getParentDirectory().getChildFile ("Resources/testtarget.xml");
    // A missing or malformed file gives null, which fromXml takes as all defaults. The element is
    // freed on return, and the config keeps its own copies.
    const auto xml = file.existsAsFile() ? juce::parseXML (file) : nullptr;
    return fromXml (xml.get(), isInstrument);
}
