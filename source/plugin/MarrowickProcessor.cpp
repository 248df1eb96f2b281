/*
 * Joins the host's plug-in calls to the objects that do the work, for both the instrument and the
 * audio build. Block processing, tail length, release and layout changes go straight to the audio
 * member, while preparation goes through the targets member, which is handed the audio, slots and
 * status objects at construction. The compile-time build switch decides the name, the buses, the
 * MIDI answers and which layouts pass. For the window, the state of these members is gathered into
 * one value.
 */
#include "MarrowickProcessor.h"

#include "threads/BoundedMessageManagerLock.h"
#include "editor/MarrowickEditor.h"
#include "ui/Accent.h"

namespace
{
using quarn::isInstrumentBuild;

const juce::String pluginName (isInstrumentBuild ? "Marrowick Instrument" : "Marrowick Audio");

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

// For buses that may be switched off: a disabled set passes here, while isMonoOrStereo() refuses
// it.
bool isDisabledMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set.isDisabled() || isMonoOrStereo (set);
}
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties MarrowickProcessor::busesOfThisBuild()
{
    const auto stereo = juce::AudioChannelSet::stereo();

    // Without a main input, the sidechain becomes input bus 0 here; in the audio build it is bus
    // 1. The layout check below relies on these positions, so the two must change together.
    if constexpr (isInstrumentBuild)
        return BusesProperties()
            .withInput ("Sidechain", stereo, true)
            .withOutput ("Output", stereo, true);

    return BusesProperties()
        .withInput ("Input", stereo, true)
        .withInput ("Sidechain", stereo, true)
        .withOutput ("Output", stereo, true);
}

// Members are built in the order the class declares them, whatever the order of this list. Several
// receive *this or each other while the processor is still under construction, so their
// constructors can't use a member declared later.
MarrowickProcessor::MarrowickProcessor()
    : juce::AudioProcessor (busesOfThisBuild()),
      slots (*this),
      audio (*this, slots),
      targets ({ *this, slots, audio, status, buildWatcher, parkedChunk }),
      accentHue (quarn::randomHue())
{
    // Runs for each processor constructed, not once per process.
    quarn::hosting::BoundedMessageManagerLock::boundTheWrappersFinalRelease();
}

//==============================================================================
MarrowickProcessor::~MarrowickProcessor() = default;

//==============================================================================
const juce::String MarrowickProcessor::getName() const
{
    return pluginName;
}

void MarrowickProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    targets.prepare (newSampleRate, maximumBlockSize);
}

void MarrowickProcessor::releaseResources()
{
    // Goes to the audio member directly, unlike prepareToPlay(), which goes through targets.
    audio.release();
}

void MarrowickProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    audio.processBlock (buffer, midi);
}

void MarrowickProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    audio.processBlockBypassed (buffer, midi);
}

double MarrowickProcessor::getTailLengthSeconds() const
{
    return audio.getTailSeconds();
}

bool MarrowickProcessor::acceptsMidi() const  { return isInstrumentBuild; }
bool MarrowickProcessor::producesMidi() const { return isInstrumentBuild; }
bool MarrowickProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* MarrowickProcessor::createEditor()
{
    return new MarrowickEditor (*this); // the host owns the editor
}

bool MarrowickProcessor::hasEditor() const { return true; }

// There is a single program, index 0, with an empty name, so selecting or renaming one changes
// nothing.
int MarrowickProcessor::getNumPrograms()                                  { return 1; }
int MarrowickProcessor::getCurrentProgram()                               { return 0; }
void MarrowickProcessor::setCurrentProgram (int)                          {}
const juce::String MarrowickProcessor::getProgramName (int)               { return {}; }
void MarrowickProcessor::changeProgramName (int, const juce::String&)     {}

juce::VST3ClientExtensions* MarrowickProcessor::getVST3ClientExtensions()
{
    return &vst3Extensions;
}

bool MarrowickProcessor::getPluginHasMainInput() const
{
    return vst3Extensions.getPluginHasMainInput();
}

int32_t MarrowickProcessor::queryIAudioProcessor (const Steinberg::TUID interfaceId, void** obj)
{
    return status.getReporter().queryInterface (interfaceId, obj);
}

bool MarrowickProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();
    const auto input = layout.getMainInputChannelSet();

    if (! isMonoOrStereo (output))
        return false;

    // The first input is the sidechain in this build, so it need not match the output: a stereo
    // sidechain with a mono output passes, and so does no sidechain.
    if constexpr (isInstrumentBuild)
        return isDisabledMonoOrStereo (input);

    // A layout with fewer than two input buses counts as one with its sidechain off, so bus 1 is
    // only asked for when it is there.
    const auto sidechain = layout.inputBuses.size() < 2 ? juce::AudioChannelSet::disabled()
                                                        : layout.getChannelSet (true, 1);
    // Mono to mono and stereo to stereo pass, mono to stereo fails. A disabled main input fails
    // too, as the output is known to be mono or stereo by now.
    return input == output && isDisabledMonoOrStereo (sidechain);
}

void MarrowickProcessor::processorLayoutsChanged()
{
    audio.layoutChanged();
}

//==============================================================================
MarrowickProcessor::WindowState MarrowickProcessor::getWindowState() const
{
    const auto& line = status.get();
    WindowState state;
    state.targetBundle = targets.getTargetBundle();
    // Asked separately from the bundle, so the window can tell a chosen target from a running one.
    state.targetRuns = hostedInstance() != nullptr;
    state.statusText = line.text;
    state.statusIsError = line.isError;
    state.failureReason = line.reason;
    state.autoReload = buildWatcher.isAutoReloadOn();
    state.isolated = targets.isIsolated();
    state.helperPid = targets.getHelperPid();
    state.helperWithoutRealtime = targets.helperLacksRealtimePriority();
    state.boundSlotCount = slots.getBoundCount();
    state.automatableCount = slots.getAutomatableCount();
    state.newBuildAvailable = buildWatcher.getBuilds().newBuildAvailable;
    state.loadedAtMillis = targets.getLoadedAtMillis();
    state.stateWaits = ! targets.getWaitingState().isEmpty();
    return state;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MarrowickProcessor(); // the framework's wrapper owns the processor
}
