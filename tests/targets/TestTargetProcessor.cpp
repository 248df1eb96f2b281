#include "TestTargetProcessor.h"

#include "SystemType.h"
#include "TestTargetEditor.h"

#include <limits>
#include <stdexcept>
#include <thread>
#include <unistd.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

static_assert ((int) TargetConfig::restartReload == (int) Steinberg::Vst::kReloadComponent
               && (int) TargetConfig::restartIo == (int) Steinberg::Vst::kIoChanged
               && (int) TargetConfig::restartLatency == (int) Steinberg::Vst::kLatencyChanged);

namespace
{
constexpr auto isInstrument = JucePlugin_IsSynth != 0;

juce::AudioChannelSet layoutWith (int channels)
{
    return juce::AudioChannelSet::canonicalChannelSet (channels);
}

/** Recursion the compiler can neither unroll nor turn into a loop: each frame keeps a buffer
    it reads after the call, and the depth it would stop at is out of reach of any stack. */
volatile int unreachableDepth = std::numeric_limits<int>::max();

// Not instrumented in a sanitizer build, whose checks would report these faults and exit with a
// code: the process is to end by the fault's own signal, as a user's build does.
#define MARROWICK_FAULTS_AS_THEY_ARE __attribute__ ((no_sanitize ("address", "undefined")))

// Each call keeps the 4096 bytes of its frame on the stack, so a stack of 8 MiB is used up before
// 2048 calls.
MARROWICK_FAULTS_AS_THEY_ARE int overflowStack (int depth)
{
    volatile char frame[4096];
    frame[depth % 4096] = (char) depth;

    if (depth == unreachableDepth)
        return frame[0];

    return overflowStack (depth + 1) + frame[(depth * 7) % 4096];
}

[[noreturn]] MARROWICK_FAULTS_AS_THEY_ARE void failNow (TargetConfig::FailHow how)
{
    switch (how)
    {
        case TargetConfig::FailHow::segfault:
        {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
            break;
        }
        case TargetConfig::FailHow::abort:
            std::abort();
        case TargetConfig::FailHow::stackOverflow:
            overflowStack (0);
            break;
        case TargetConfig::FailHow::exit:
            std::_Exit (3);
        case TargetConfig::FailHow::hang:
        case TargetConfig::FailHow::assertion:
            break;
        case TargetConfig::FailHow::wait:
            for (;;)
                std::this_thread::sleep_for (std::chrono::hours (1));
    }

    // The volatile counter gives each turn a side effect, so the compiler may not drop the loop or
    // assume that it ends.
    for (volatile int spins = 0;; spins = spins + 1) {}
}

/** A program started and left running, as a plug-in that opens a browser or a file chooser
    starts one: forked and executed, inheriting whatever the process has open without
    close-on-exec. */
void startChildProgram()
{
    if (::fork() == 0)
    {
        ::execl ("/bin/sleep", "sleep", "600", static_cast<char*> (nullptr));
        ::_exit (127);
    }
}

/** A thread nothing ends: it sleeps in a loop in this library's code until the process goes. */
void startStrayThread()
{
    std::thread ([]
    {
        for (;;)
            juce::Thread::sleep (5);
    }).detach();
}
} // namespace

/** A worker that is told to stop when the processor goes, and is not joined: it takes its
    time to end, in this library's code, while the module exits and after. */
struct TestTargetProcessor::LingeringThread
{
    explicit LingeringThread (int lingerMs)
    {
        std::thread ([stop = toldToStop, lingerMs]
        {
            while (! stop->load())
                juce::Thread::sleep (1);

            juce::Thread::sleep (lingerMs);
        }).detach();
    }

    ~LingeringThread() { toldToStop->store (true); }

    const std::shared_ptr<std::atomic<bool>> toldToStop = std::make_shared<std::atomic<bool>> (false);
};

TestTargetProcessor::TestTargetProcessor()
    : TestTargetProcessor (TargetConfig::loadFromOwnBundle (isInstrument))
{
}

TestTargetProcessor::TestTargetProcessor (TargetConfig configToUse)
    : AudioProcessor (busesFor (configToUse))
    , config (std::move (configToUse))
    , arpeggio (config.arpeggioNotes, config.arpeggioPeriod)
    , text (config.text)
{
    if (config.constructorMs > 0)
        juce::Thread::sleep (config.constructorMs);

    if (config.abortInConstructor)
        std::abort();

    failIfAskedIn (TargetConfig::FailIn::constructor);

    if (config.throwInConstructor.isNotEmpty())
        throw std::runtime_error (config.throwInConstructor.toStdString());

    addConfiguredParameters();
    setLatencySamples (config.latencySamples);

    if (config.restartAfterMs > 0)
        startTimer (config.restartAfterMs);

    if (config.turnLevelTo >= 0.0f && levelParameter != nullptr && config.turnLevelWithoutEditor)
        knobTurn.start (*levelParameter, config.turnLevelTo, config.turnLevelAfterMs);

    if (config.busyInBackground)
        backgroundWork = std::make_unique<BackgroundWork>();

    if (config.strayThread)
        startStrayThread();

    if (config.lingeringThreadMs > 0)
        lingeringThread = std::make_unique<LingeringThread> (config.lingeringThreadMs);

    if (config.systemType)
        text = nameOfASystemType();

    if (config.startChild)
        startChildProgram();
}

TestTargetProcessor::~TestTargetProcessor()
{
    // A plug-in that takes its time to shut down, as one that joins threads or frees a lot does.
    if (config.goAfterMs > 0)
        juce::Thread::sleep (config.goAfterMs);

    // Only the processor a host plays, not those its scan makes and drops at once.
    if (! prepared)
        return;

    failIfAskedIn (TargetConfig::FailIn::destructor);

    // What a plug-in writes as it goes (its settings, a log) is there only if it ran to the end.
    if (config.destroyedFile.isNotEmpty())
        juce::File (config.destroyedFile).appendText ("destroyed in " + juce::String (::getpid()) + "\n", false, false, "\n");
}

TestTargetProcessor::BackgroundWork::BackgroundWork() : juce::Thread ("Test target worker")
{
    startThread();
    startTimer (5);
}

TestTargetProcessor::BackgroundWork::~BackgroundWork()
{
    // Both are stopped here, while counted still exists, because run and timerCallback use it.
    // stopThread wakes run from its wait and gives it up to 2000 ms to leave.
    stopTimer();
    stopThread (2000);
}

void TestTargetProcessor::BackgroundWork::run()
{
    while (! threadShouldExit())
    {
        // Counted on this thread and in the timer's callback, hence the atomic.
        ++counted;
        wait (1);
    }
}

void TestTargetProcessor::BackgroundWork::timerCallback()
{
    ++counted;
}

// Static, as it runs before the members exist. The main input goes in before the side-chain, which
// sidechainBusIndex relies on, and a count of 0 adds no bus. With 2 main, 1 side-chain and 2
// output channels, input bus 0 is stereo, input bus 1 mono and output bus 0 stereo.
TestTargetProcessor::BusesProperties TestTargetProcessor::busesFor (const TargetConfig& config)
{
    BusesProperties buses;

    if (config.mainInputChannels > 0)
        buses = buses.withInput ("Input", layoutWith (config.mainInputChannels), true);

    if (config.sidechainChannels > 0)
        buses = buses.withInput ("Sidechain", layoutWith (config.sidechainChannels), true);

    if (config.mainOutputChannels > 0)
        buses = buses.withOutput ("Output", layoutWith (config.mainOutputChannels), true);

    return buses;
}

void TestTargetProcessor::addConfiguredParameters()
{
    for (const auto& parameter : config.parameters)
    {
        // With a range of 0 to 1 the normalised value equals the plain one, so getValue can serve
        // directly as a sample level.
        auto added = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { parameter.id, 1 },
                                                                  parameter.name,
                                                                  juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                  parameter.defaultValue,
                                                                  juce::AudioParameterFloatAttributes().withAutomatable (parameter.automatable));
        addParameter (added.release());
    }

    if (config.hasBypass)
    {
        auto added = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { config.bypassId, 1 }, config.bypassName, false);
        // A plain pointer for processBlock and getBypassParameter; the processor owns the object
        // once it is added.
        bypass = added.get();
        addParameter (added.release());
    }

    // A configured id wins over the first parameter. An id that matches nothing leaves
    // levelParameter null, with no fallback, and the rendering code checks for that.
    if (config.levelParameter.isNotEmpty())
        levelParameter = findParameter (config.levelParameter);
    else if (! config.parameters.empty())
        levelParameter = findParameter (config.parameters.front().id);
}

juce::RangedAudioParameter* TestTargetProcessor::findParameter (const juce::String& id) const
{
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;

    return nullptr;
}

int TestTargetProcessor::sidechainBusIndex() const
{
    return config.mainInputChannels > 0 ? 1 : 0;
}

//==============================================================================
const juce::String TestTargetProcessor::getName() const
{
    return JucePlugin_Name;
}

void TestTargetProcessor::failIfAskedIn (TargetConfig::FailIn place)
{
    if (config.failIn != place)
        return;

    // A developer's own check that fails: under a debugger, a break. Once, so that a debugger
    // let go after it is not met by the next one, which would find it gone.
    if (config.failHow == TargetConfig::FailHow::assertion)
    {
        if (! asserted.exchange (true))
            jassertfalse;

        return;
    }

    failNow (config.failHow);
}

void TestTargetProcessor::prepareToPlay (double, int)
{
    failIfAskedIn (TargetConfig::FailIn::prepare);
    prepared = true;

    arpeggio.reset();
    heldNotes.reset();
}

void TestTargetProcessor::releaseResources()
{
}

void TestTargetProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if (++blocksPlayed > config.failAfterBlocks)
        failIfAskedIn (TargetConfig::FailIn::block);

    if (config.blockMs > 0)
        juce::Thread::sleep (config.blockMs);

    if (config.slowBlockMs > 0 && blocksPlayed == config.slowBlockAfterBlocks + 1)
        juce::Thread::sleep (config.slowBlockMs);

    // Bypassed, we behave like a wire, so a test can tell bypass from any configured sound.
    if (bypass != nullptr && bypass->get())
    {
        renderAudio (buffer, TargetConfig::Audio::pass);
        return;
    }

    if (config.audio == TargetConfig::Audio::notes)
        renderNotes (buffer, midi);
    else
        renderAudio (buffer, config.audio);

    renderMidi (midi, buffer.getNumSamples());
}

void TestTargetProcessor::renderAudio (juce::AudioBuffer<float>& buffer, TargetConfig::Audio mode)
{
    if (getBusCount (false) == 0)
        return;

    if (mode == TargetConfig::Audio::sidechain)
    {
        renderSidechain (buffer);
        return;
    }

    auto output = getBusBuffer (buffer, false, 0);
    // Without a main input, input bus 0 is the side-chain, whose channels must not be kept as the
    // main signal.
    const auto mainInputs = config.mainInputChannels > 0 ? getChannelCountOfBus (true, 0) : 0;

    // The main input already sits in the output's first channels; whatever is beyond it may
    // be a side-chain or left-over data and must not leak out.
    const auto keptChannels = mode == TargetConfig::Audio::pass ? juce::jmin (mainInputs, output.getNumChannels()) : 0;

    const auto level = [&]
    {
        if (mode == TargetConfig::Audio::dc)
            return isNonRealtime() ? config.offlineDcLevel : config.dcLevel;

        if (mode == TargetConfig::Audio::parameter && levelParameter != nullptr)
            return levelParameter->getValue();

        return 0.0f;
    }();

    // In pass mode a mono input with a stereo output keeps channel 0 and silences channel 1. In
    // the other modes that get here keptChannels is 0, so every channel is overwritten.
    for (auto channel = keptChannels; channel < output.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (output.getWritePointer (channel), level, output.getNumSamples());
}

void TestTargetProcessor::renderSidechain (juce::AudioBuffer<float>& buffer)
{
    auto output = getBusBuffer (buffer, false, 0);
    const auto hasSidechain = config.sidechainChannels > 0 && getChannelCountOfBus (true, sidechainBusIndex()) > 0;

    if (! hasSidechain)
    {
        output.clear();
        return;
    }

    // The side-chain shares channels with the output only beyond the main input, and the main
    // input comes first, so copying upwards from channel 0 never overwrites a source too early.
    const auto sidechain = getBusBuffer (buffer, true, sidechainBusIndex());

    // An output wider than the side-chain repeats its last channel. With a mono main input, a mono
    // side-chain and a stereo output, the side-chain sits in buffer channel 1: output 0 is copied
    // from it, then output 1 from itself.
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        output.copyFrom (channel, 0, sidechain, juce::jmin (channel, sidechain.getNumChannels() - 1), 0, output.getNumSamples());
}

// Fills the piece before each event with the level that held until then. With no other note held,
// a note-on at 10 and its note-off at 40 in a block of 64 give silence in 0 to 9, the level in 10
// to 39 and silence in 40 to 63.
void TestTargetProcessor::renderNotes (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    if (getBusCount (false) == 0)
        return;

    // Sample-accurate: the level starts at a note-on's position and stops at the note-off's.
    auto output = getBusBuffer (buffer, false, 0);
    auto segmentStart = 0;

    for (const auto metadata : midi)
    {
        // Clamped so that segments never run backwards or past the block; an event placed beyond
        // the end counts from the next block on.
        const auto position = juce::jlimit (segmentStart, output.getNumSamples(), metadata.samplePosition);
        fillWhileHeld (output, segmentStart, position);
        followNote (metadata.getMessage());
        segmentStart = position;
    }

    fillWhileHeld (output, segmentStart, output.getNumSamples());
}

void TestTargetProcessor::fillWhileHeld (juce::AudioBuffer<float>& output, int start, int end) const
{
    if (end <= start)
        return;

    const auto heldLevel = levelParameter != nullptr ? levelParameter->getValue() : config.dcLevel;
    // One held note on any channel is enough, and more of them do not raise the level.
    const auto level = heldNotes.any() ? heldLevel : 0.0f;

    for (auto channel = 0; channel < output.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (output.getWritePointer (channel, start), level, end - start);
}

void TestTargetProcessor::followNote (const juce::MidiMessage& message)
{
    if (! message.isNoteOnOrOff())
        return;

    // Channels run from 1 to 16 and notes from 0 to 127: note 60 is bit 60 on channel 1 and bit
    // 188 on channel 2, and channel 16 with note 127 gives 2047, the last bit. A repeated note-on
    // sets the same bit, so one note-off releases it.
    const auto bit = (size_t) (message.getChannel() - 1) * 128 + (size_t) message.getNoteNumber();
    heldNotes.set (bit, message.isNoteOn()); // a note-on of velocity 0 is a note-off
}

void TestTargetProcessor::renderMidi (juce::MidiBuffer& midi, int numSamples)
{
    // The buffer is both input and output, so echo only has to leave the events alone, while none
    // must clear them or they would come out again.
    switch (config.midiOut)
    {
        case TargetConfig::MidiOut::echo:
            break;
        case TargetConfig::MidiOut::arpeggio:
            arpeggio.renderBlock (midi, numSamples);
            break;
        case TargetConfig::MidiOut::none:
            midi.clear();
            break;
    }
}

bool TestTargetProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (config.acceptsNothing || (config.refuseAfterRestart && restarted))
        return false;

    // A bus that is switched off counts as 0 channels and passes only where 0 is among the
    // accepted counts. The output is checked even if none is configured, so such a target must
    // accept 0.
    if (config.mainInputChannels > 0 && ! config.acceptedMainInputs.contains (layouts.getNumChannels (true, 0)))
        return false;

    if (config.sidechainChannels > 0 && ! config.acceptedSidechains.contains (layouts.getNumChannels (true, sidechainBusIndex())))
        return false;

    return config.acceptedMainOutputs.contains (layouts.getNumChannels (false, 0));
}

double TestTargetProcessor::getTailLengthSeconds() const
{
    return config.tailSeconds;
}

bool TestTargetProcessor::acceptsMidi() const
{
    return isInstrument;
}

bool TestTargetProcessor::producesMidi() const
{
    return isInstrument;
}

juce::AudioProcessorParameter* TestTargetProcessor::getBypassParameter() const
{
    return bypass;
}

bool TestTargetProcessor::getPluginHasMainInput() const
{
    return config.mainInputChannels > 0;
}

void TestTargetProcessor::setIHostApplication (Steinberg::FUnknown* host)
{
    hostContext = host;
}

void TestTargetProcessor::timerCallback()
{
    // JUCE timers repeat, so this one is stopped to make the restart happen once.
    stopTimer();
    askForRestart();
}

// What a plug-in under development does when its buses or its latency change: tells its host
// through the component handler the host gave it.
void TestTargetProcessor::askForRestart()
{
    // Set before anything reaches the host, which may ask about layouts from within the calls
    // below and must then already meet the refusal.
    restarted = true;

    if (config.latencyAfterRestart >= 0)
        setLatencySamples (config.latencyAfterRestart); // the framework's wrapper tells the host itself

    auto* host = hostContext.load();

    if (host == nullptr || config.restarts == 0)
        return;

    // Asks the host object for the handler interface and releases it at the end of the scope. An
    // object without that interface yields null, and nothing is sent.
    if (Steinberg::FUnknownPtr<Steinberg::Vst::IComponentHandler> handler (host); handler)
        handler->restartComponent (config.restarts);
}

//==============================================================================
juce::AudioProcessorEditor* TestTargetProcessor::createEditor()
{
    return config.hasEditor() ? new TestTargetEditor (*this, config, levelParameter) : nullptr;
}

bool TestTargetProcessor::hasEditor() const
{
    return config.hasEditor();
}

//==============================================================================
int TestTargetProcessor::getNumPrograms()
{
    return 1;
}

int TestTargetProcessor::getCurrentProgram()
{
    return 0;
}

void TestTargetProcessor::setCurrentProgram (int)
{
}

const juce::String TestTargetProcessor::getProgramName (int)
{
    return {};
}

void TestTargetProcessor::changeProgramName (int, const juce::String&)
{
}

//==============================================================================
void TestTargetProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (config.stateMs > 0)
        juce::Thread::sleep (config.stateMs);

    juce::XmlElement state ("testtargetstate");
    state.setAttribute ("text", text);

    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            auto* element = state.createNewChildElement ("parameter");
            element->setAttribute ("id", ranged->getParameterID());
            element->setAttribute ("value", ranged->getValue());
        }
    }

    copyXmlToBinary (state, destData);

    // Read back by the size the framework put before the XML: what follows is ignored.
    if (config.extraStateBytes > 0)
        destData.setSize (destData.getSize() + (size_t) config.extraStateBytes, true);
}

void TestTargetProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    failIfAskedIn (TargetConfig::FailIn::state);

    const auto state = getXmlFromBinary (data, sizeInBytes);

    // Data that copyXmlToBinary did not write gives null. Either way of failing leaves the text
    // and the parameters as they were.
    if (state == nullptr || ! state->hasTagName ("testtargetstate"))
        return;

    text = state->getStringAttribute ("text");

    // Ids this target lacks are skipped, and parameters the state does not mention keep their
    // values.
    for (auto* element : state->getChildWithTagNameIterator ("parameter"))
        if (auto* parameter = findParameter (element->getStringAttribute ("id")))
            parameter->setValueNotifyingHost ((float) element->getDoubleAttribute ("value"));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestTargetProcessor();
}
