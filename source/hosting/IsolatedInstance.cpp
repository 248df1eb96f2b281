/*
 * Stands in, as a framework plug-in instance, for a target that runs in a helper process. Control
 * calls go through ask(), which blocks for the reply; audio, MIDI and parameter changes cross in
 * shared memory that prepareToPlay() sets up and processBlock() fills, with a bounded wait for
 * each block. What the helper says unasked is queued by helperSaid() and handled by a 20 ms timer,
 * which also tells listeners of new parameter values and watches for a helper that hangs. Every
 * failure ends in fail(), which keeps the first reason; from then on blocks play without the
 * target and ask() returns at once.
 */
#include "IsolatedInstance.h"

#include "IsolatedEditor.h"
#include "TargetRestarts.h"

#include "isolation/Debugger.h"
#include "slots/ParameterListing.h"
#include "isolation/FrameworkLayouts.h"
#include "plugin/MarrowickBuild.h"

#include <fcntl.h>

namespace quarn::hosting
{
using namespace isolation;
using quarn::isInstrumentBuild;

namespace
{
/** The share of a block's period the audio thread waits for the helper while playing. */
constexpr double shareOfPeriod = 0.7;

/** How long an offline render waits for each block: the render waits for the target, within
    reason. */
constexpr auto offlineBlockTimeout = std::chrono::seconds (10);

/** How long setting a state may take: a target may rebuild a lot from it. */
constexpr int setStateTimeoutMillis = 10000;

/** How long a target may take to open its editor: some load images and fonts first. */
constexpr int openEditorTimeoutMillis = 10000;

/** A helper behind with its blocks for this long is ended. */
constexpr double secondsBehindToEnd = 2.0;

double secondsNow() noexcept
{
    // A counter that only runs forward, unlike the wall clock, so differences of it hold when the
    // system time is set. behindSince stores these values and keeps 0.0 for "not behind".
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

} // namespace

//==============================================================================
/** One of the target's parameters, as the helper described it. Its value lives here: a change
    from the host goes to the helper with the next block, a change the target made comes back
    with a block or a message. Texts are asked of the helper. */
class IsolatedInstance::Parameter final : public juce::HostedAudioProcessorParameter, public KnowsItsListing
{
public:
    // The value and the value last told start equal, so listeners hear nothing until the target
    // changes it.
    Parameter (IsolatedInstance& ownerToAsk, std::uint32_t indexInTarget, const ParameterInfo& infoToUse)
        : owner (ownerToAsk), index (indexInTarget), info (infoToUse), value (infoToUse.value), valueTold (infoToUse.value)
    {
    }

    float getValue() const override { return value.load(); }

    void setValue (float newValue) override
    {
        // The value is stored first, then this parameter's flag, then the owner's. sendBlock()
        // clears them the other way round and reads the value last, so a change that lands in
        // between is sent again with the next block instead of being lost.
        value = newValue;
        changedByHost = true;
        owner.parametersChangedByHost = true;
    }

    float getDefaultValue() const override { return info.defaultValue; }
    juce::String getName (int maximumLength) const override { return juce::String (info.name).substring (0, maximumLength); }
    juce::String getLabel() const override { return info.label; }
    int getNumSteps() const override { return info.numSteps; }
    bool isDiscrete() const override { return info.discrete; }
    bool isBoolean() const override { return info.boolean; }
    bool isAutomatable() const override { return info.automatable; }
    ParameterListing getListing() const override { return { info.hidden, info.programChange }; }
    juce::String getParameterID() const override { return info.id; }

    juce::String getText (float normalisedValue, int maximumLength) const override
    {
        // Blocks until the helper replies or the time-out passes. Without a good reply the plain
        // number is shown: 0.5 becomes "0.50", cut to maximumLength.
        const auto answer = owner.ask (MessageType::parameterText, MessageWriter().add (index).add (normalisedValue).take());
        MessageReader reader (answer.payload);
        const auto text = juce::String (reader.readString());

        if (answer.outcome != ControlChannel::Outcome::done || ! reader.isValid())
            return juce::String (normalisedValue, 2).substring (0, maximumLength);

        return text.substring (0, maximumLength);
    }

    float getValueForText (const juce::String& text) const override
    {
        // The helper's reply is held to 0..1, so 1.2 would become 1.0. Without a good reply, the
        // number at the start of the text is taken.
        const auto answer = owner.ask (MessageType::valueForText, MessageWriter().add (index).addString (text.toStdString()).take());
        MessageReader reader (answer.payload);
        const auto valueRead = reader.read<float>();
        return answer.outcome == ControlChannel::Outcome::done && reader.isValid() ? juce::jlimit (0.0f, 1.0f, valueRead)
                                                                                   : text.getFloatValue();
    }

    /** The audio thread: whether the host changed the value since the last call. */
    bool takeHostChange() noexcept { return changedByHost.exchange (false); }

    /** A value the target set itself: it needs no sending back. Any thread. */
    void takeTargetValue (float newValue) noexcept { value = newValue; }

    /** The message thread: tells the listeners of a value the target set, once. */
    void tellTargetValue()
    {
        // Changes between two calls merge into one: 0.2, 0.3, then 0.4 tells listeners 0.4 once,
        // and a value that came back to the one last told tells nothing.
        const auto now = value.load();

        if (now != valueTold)
        {
            // Noted before the listeners run, so that one that leads back here does not hear the
            // same value again.
            valueTold = now;
            sendValueChangedMessageToListeners (now);
        }
    }

    // For a value that came in a message rather than with a block: it is stored and told at once,
    // so it keeps its place among the gesture messages around it.
    void tellTargetValue (float newValue)
    {
        takeTargetValue (newValue);
        tellTargetValue();
    }

    std::uint32_t getIndexInTarget() const noexcept { return index; }

private:
    IsolatedInstance& owner;
    // The position in the description's list, which is also the one in targetParameters; the
    // helper and this side name a parameter by it in messages and blocks.
    const std::uint32_t index;
    const ParameterInfo info;
    // Atomic, since the audio thread, the message thread and whichever thread the host sets it
    // from all touch it.
    std::atomic<float> value;
    std::atomic<bool> changedByHost { false };
    float valueTold; // the message thread's
};

//==============================================================================
IsolatedInstance::BusesProperties IsolatedInstance::busesOf (const TargetDescription& description)
{
    // Works from its argument alone: the constructor calls it to initialise the base class, before
    // any member exists.
    BusesProperties buses;

    // A layout may have more buses than names: with two inputs and one name, the second is called
    // "Input". A bus with no channels is still added, but off by default, so that bus positions
    // match the target's.
    for (size_t i = 0; i < description.layout.inputs.size(); ++i)
        buses.addBus (true, i < description.inputBusNames.size() ? juce::String (description.inputBusNames[i]) : juce::String ("Input"),
                      toChannelSet (description.layout.inputs[i]), ! description.layout.inputs[i].empty());

    for (size_t i = 0; i < description.layout.outputs.size(); ++i)
        buses.addBus (false, i < description.outputBusNames.size() ? juce::String (description.outputBusNames[i]) : juce::String ("Output"),
                      toChannelSet (description.layout.outputs[i]), ! description.layout.outputs[i].empty());

    return buses;
}
IsolatedInstance::IsolatedInstance (std::unique_ptr<HelperSession> sessionToUse, const TargetDescription& targetDescription,
                                    const juce::PluginDescription& descriptionToReport)
    : AudioPluginInstance (busesOf (targetDescription)),
      session (std::move (sessionToUse)),
      description (targetDescription),
      pluginDescription (descriptionToReport)
{
    for (std::uint32_t i = 0; i < description.parameters.size(); ++i)
    {
        // The raw pointer is kept before ownership moves to the framework below. targetParameters
        // must stay in the description's order, since indices from the helper are looked up in it
        // directly.
        auto parameter = std::make_unique<Parameter> (*this, i, description.parameters[i]);
        targetParameters.push_back (parameter.get());

        if (description.parameters[i].bypass)
            bypassParameter = parameter.get();

        addHostedParameter (std::move (parameter));
    }

    setLatencySamples (description.latencySamples);
    // Comes after the parameters are in place, because messages from the helper refer to them by
    // index.
    session->setListener (this);
    startTimer (20);
}

IsolatedInstance::~IsolatedInstance()
{
    // The timer and the listener go first, so that no tick or message reaches an instance that is
    // being taken apart.
    stopTimer();
    session->setListener (nullptr);

    {
        // prepareToPlay() replaces the channel under this same lock. The stop request frees a
        // block that may still be waiting for the helper.
        const juce::ScopedLock scope (channelLock);

        if (channel.has_value())
            channel->requestStop();
    }

    // Ended by hand while the channel, the region and the locks still exist, whatever order the
    // members are declared in.
    session.reset();
}

pid_t IsolatedInstance::getHelperPid() const noexcept
{
    return session->getPid();
}

//==============================================================================
juce::AudioProcessorEditor* IsolatedInstance::createEditor()
{
    return IsolatedEditor::open (*this).release(); // the framework's callers own it
}

std::optional<isolation::EditorSize> IsolatedInstance::openEditorIn (std::uint64_t window, float scale)
{
    // A target that takes longer than this time-out is not just left without an editor: ask() then
    // fails the whole instance, unless a debugger holds the helper.
    const auto answer = ask (MessageType::openEditor, MessageWriter().add (window).add (scale).take(), openEditorTimeoutMillis);
    MessageReader reader (answer.payload);

    if (answer.outcome != ControlChannel::Outcome::done || ! reader.readBool())
        return {};

    // The reply is a flag, followed by the size only when the flag is true. A reply that breaks
    // off before the size is complete counts as no editor.
    const auto size = isolation::readEditorSize (reader);
    return reader.isValid() ? std::optional (size) : std::nullopt;
}

void IsolatedInstance::closeEditor()
{
    // The reply carries nothing we use, but ask() still waits for it.
    ask (MessageType::closeEditor, {});
}

//==============================================================================
void IsolatedInstance::fillInPluginDescription (juce::PluginDescription& d) const
{
    d = pluginDescription;
}

const juce::String IsolatedInstance::getName() const
{
    // This and the getters below read the description kept since construction, so they cost no
    // round trip and still answer after the helper has failed.
    return description.name;
}

double IsolatedInstance::getTailLengthSeconds() const
{
    return description.tailSeconds;
}

bool IsolatedInstance::acceptsMidi() const
{
    return description.acceptsMidi;
}

bool IsolatedInstance::producesMidi() const
{
    return description.producesMidi;
}

//==============================================================================
HelperSession::Answer IsolatedInstance::ask (MessageType type, const std::vector<std::uint8_t>& payload,
                                             int timeoutMillis, UniqueFd descriptor) const
{
    // A helper held at a breakpoint would keep the caller, often the host's UI thread, waiting
    // for an answer that cannot come.
    if (failed || isolation::isStoppedInADebugger (getHelperPid()))
        return {};

    // Takes over the descriptor, if one is given. Callers must check the outcome before they use
    // the payload.
    auto answer = session->request (type, payload, juce::RelativeTime::milliseconds (timeoutMillis), std::move (descriptor));

    // One unanswered request is enough to give the helper up: after 10000 ms the reason reads
    // "10.0 s". A closed channel means that the process went, so its end reason is fetched
    // instead. Under a debugger a time-out is only returned to the caller.
    if (answer.outcome == ControlChannel::Outcome::timedOut && ! isolation::isBeingDebugged (getHelperPid()))
        fail (false, "It answered nothing for " + juce::String (timeoutMillis / 1000.0, 1) + " s");
    else if (answer.outcome == ControlChannel::Outcome::closed)
        fail (true, session->waitForEndReason());

    return answer;
}

void IsolatedInstance::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    BlockLayout layout;
    // Sized for the wider side: 2 inputs and 6 outputs need 6 channels, and no channels at all
    // still give 1. The same shared channels carry the input there and the output back.
    layout.maxChannels = (std::uint32_t) juce::jlimit (1, (int) BlockLayout::channelLimit,
                                                       juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));
    layout.maxBlockSamples = (std::uint32_t) juce::jlimit (1, (int) BlockLayout::blockSampleLimit, maximumExpectedSamplesPerBlock);
    // sendBlock() adds at most one change per parameter, so 900 parameters get 900 places, as far
    // as the limit allows, and 40 get the minimum of 256.
    layout.maxParameterChanges = (std::uint32_t) juce::jlimit (256, (int) BlockLayout::parameterChangeLimit,
                                                               (int) targetParameters.size());

    // Built beside the one in use, which stays untouched until the helper has accepted the new
    // one.
    auto newRegion = SharedRegion::create (layout.regionSize());
    auto newChannel = newRegion.isValid() ? BlockChannelHost::create (newRegion, layout) : std::nullopt;

    if (! newChannel.has_value())
        return fail (false, "No shared memory for its blocks: " + juce::String (newRegion.getError()));

    newRegion.lockInMemory();
    Preparation preparation;
    preparation.sampleRate = sampleRate;
    preparation.maximumBlockSize = maximumExpectedSamplesPerBlock;
    preparation.nonRealtime = isNonRealtime();

    MessageWriter writer;
    write (writer, preparation);
    // The helper is sent a duplicate, because the UniqueFd passed on owns what it holds while
    // newRegion keeps its own descriptor. Close-on-exec keeps the duplicate out of programs the
    // host starts. channelLock is not held during this wait.
    const auto answer = ask (MessageType::prepare, writer.take(), controlTimeoutMillis,
                             UniqueFd (::fcntl (newRegion.descriptor(), F_DUPFD_CLOEXEC, 0)));
    MessageReader reader (answer.payload);
    const auto latency = reader.read<std::int32_t>();
    const auto realtime = reader.readBool();

    // The members are unchanged here; the new channel and region go as the method returns.
    if (answer.outcome != ControlChannel::Outcome::done || ! reader.isValid())
        return;

    helperWithoutRealtime = ! realtime;

    // The helper now works in the new region; the old one goes once nothing plays in it.
    const juce::ScopedLock scope (channelLock);
    // The channel is replaced before the region, so the old channel goes while the memory it was
    // made on still exists.
    channel = std::move (newChannel);
    region = std::move (newRegion);
    periodPerSample = 1.0 / sampleRate;
    setLatencySamples (latency);
}

void IsolatedInstance::releaseResources()
{
    // The channel and region stay as they are until the next prepareToPlay() replaces them.
    ask (MessageType::release, {});
}

void IsolatedInstance::setNonRealtime (bool isNonRealtime) noexcept
{
    AudioPluginInstance::setNonRealtime (isNonRealtime);
    // Kept here as well for the audio thread, which picks its waiting time by it and passes it to
    // the helper with each block's transport.
    nonRealtime = isNonRealtime;
}

//==============================================================================
void IsolatedInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A block longer than the host prepared us for has no room in the shared memory.
    if (failed || ! channel.has_value() || buffer.getNumSamples() > (int) channel->getLayout().maxBlockSamples)
        return playWithoutTarget (buffer, midi);

    if (! channel->beginBlock ((std::uint32_t) buffer.getNumSamples(), (std::uint32_t) buffer.getNumChannels(), readTransport()))
    {
        // Still behind with a block it missed: this one plays without it, at no wait.
        ++missedBlocks;
        return playWithoutTarget (buffer, midi);
    }

    // Every block sent has been answered, if late: a helper that is slow, not hung.
    if (behindSince.load() != 0.0)
        behindSince = 0.0;

    // Only copies out of the buffer, so the host's input is still there if the helper misses the
    // deadline and playWithoutTarget() has to use it.
    sendBlock (buffer, midi);

    // At 48000 Hz a block of 480 samples lasts 10 ms, so the wait is 7 ms at most, which leaves 3
    // ms for the rest of the host's work. A shorter block shortens the wait in proportion.
    const auto waitFor = nonRealtime ? std::chrono::duration_cast<std::chrono::nanoseconds> (offlineBlockTimeout)
                                     : std::chrono::nanoseconds ((std::int64_t) (shareOfPeriod * 1.0e9 * periodPerSample * buffer.getNumSamples()));

    if (channel->exchange (std::chrono::steady_clock::now() + waitFor) != BlockOutcome::answered)
    {
        ++missedBlocks;
        // Set only here, not where beginBlock() refuses a block, so the time runs from the block
        // that went unanswered and not from the latest one skipped. One missed at 10.0 s lets
        // timerCallback() end the helper soon after 12.0 s.
        behindSince = secondsNow();
        return playWithoutTarget (buffer, midi);
    }

    takeAnswer (buffer, midi);
}

void IsolatedInstance::sendBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    // A channel for which the shared memory has no place gives null and is skipped.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (auto* shared = channel->getAudioChannel ((std::uint32_t) c))
            std::copy_n (buffer.getReadPointer (c), buffer.getNumSamples(), shared);

    for (const auto event : midi)
        channel->addMidiEvent ((std::uint32_t) event.samplePosition, event.data, (std::uint32_t) event.numBytes);

    // The common flag spares a walk through all parameters in blocks where the host changed none.
    // It must be cleared before the walk: a change made during it then sets the flag again for the
    // next block.
    if (parametersChangedByHost.exchange (false))
        for (auto* parameter : targetParameters)
            if (parameter->takeHostChange())
                channel->addParameterChange ({ parameter->getIndexInTarget(), 0, parameter->getValue() });
}

void IsolatedInstance::takeAnswer (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (const auto* shared = channel->getAudioChannel ((std::uint32_t) c))
            std::copy_n (shared, buffer.getNumSamples(), buffer.getWritePointer (c));

    // The host's events were sent before the exchange; from here the buffer holds only what the
    // target put out.
    midi.clear();
    MidiEvent event;

    for (std::uint32_t i = 0; i < channel->getNumMidiOut(); ++i)
        if (channel->readMidiOut (i, event))
            midi.addEvent (event.bytes, (int) event.size, (int) event.sampleOffset);

    ParameterChange change;

    for (std::uint32_t i = 0; i < channel->getNumParameterChangesOut(); ++i)
    {
        // The index comes from the other process, so it is checked before it is used to look up a
        // parameter.
        if (channel->readParameterChangeOut (i, change) && change.index < targetParameters.size())
        {
            // Stored without the host-change flag, or the next block would send it back. Listeners
            // are left to the timer, as they must not be called on the audio thread.
            targetParameters[change.index]->takeTargetValue ((float) change.value);
            parametersChangedByTarget = true;
        }
    }
}

// With 2 inputs and a buffer of 4 channels, the effect build clears channels 2 and 3 and leaves 0
// and 1; the instrument build clears all four.
void IsolatedInstance::playWithoutTarget (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) const noexcept
{
    // The instrument build is silent; the effect build passes its input as it came, with the
    // outputs beyond the inputs silent. No MIDI comes out.
    for (int c = isInstrumentBuild ? 0 : getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    midi.clear();
}

TransportInfo IsolatedInstance::readTransport() const noexcept
{
    TransportInfo transport;
    transport.isOffline = nonRealtime;

    if (auto* hostsPlayHead = getPlayHead())
    {
        // The framework lets the position be asked only from within processBlock(), which is where
        // this is called. Without a play head or a position the defaults of TransportInfo go out.
        if (const auto position = hostsPlayHead->getPosition())
        {
            transport.isPlaying = position->getIsPlaying();
            transport.ppqPosition = position->getPpqPosition().orFallback (0.0);
            transport.bpm = position->getBpm().orFallback (120.0);
            transport.samplePosition = position->getTimeInSamples().orFallback (0);

            if (const auto signature = position->getTimeSignature())
            {
                transport.timeSignatureNumerator = signature->numerator;
                transport.timeSignatureDenominator = signature->denominator;
            }
        }
    }

    return transport;
}

//==============================================================================
void IsolatedInstance::getStateInformation (juce::MemoryBlock& destination)
{
    const auto answer = ask (MessageType::getState, {});
    MessageReader reader (answer.payload);
    const auto state = reader.readBytes();
    // Taken only after the helper has answered, so that no other thread waits on the lock for the
    // length of a request.
    const juce::ScopedLock scope (stateLock);

    // When the helper is gone or its reply is bad, the last state known is given instead, so a
    // project saved after a crash still holds the target's settings up to then.
    if (answer.outcome == ControlChannel::Outcome::done && reader.isValid())
        lastState.replaceAll (state.data(), state.size());

    destination = lastState;
}

void IsolatedInstance::setStateInformation (const void* data, int sizeInBytes)
{
    {
        // Kept before the helper is asked: if it fails over this state, getStateInformation()
        // still returns what the host set.
        const juce::ScopedLock scope (stateLock);
        lastState.replaceAll (data, (size_t) juce::jmax (0, sizeInBytes));
    }

    const auto answer = ask (MessageType::setState, MessageWriter().addBytes (data, (size_t) juce::jmax (0, sizeInBytes)).take(),
                             setStateTimeoutMillis);
    MessageReader reader (answer.payload);
    // The count is held to the floats the payload can still contain, so a wrong one cannot ask for
    // a huge vector: with 8 bytes left, at most 2.
    const auto count = reader.countThatFits (reader.read<std::uint32_t>(), sizeof (float));
    std::vector<float> values (count);

    for (auto& value : values)
        value = reader.read<float>();

    if (answer.outcome != ControlChannel::Outcome::done || ! reader.isValid())
        return;

    // The values come in parameter order. If there are fewer of them than parameters, the rest
    // keep what they had.
    for (size_t i = 0; i < juce::jmin (values.size(), targetParameters.size()); ++i)
        targetParameters[i]->takeTargetValue (juce::jlimit (0.0f, 1.0f, values[i]));

    parametersChangedByTarget = true; // told on the message thread
}

//==============================================================================
bool IsolatedInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    MessageWriter writer;
    write (writer, toBusLayout (layout));
    // A round trip for each layout tried. Once the helper has failed, every layout is reported as
    // unsupported.
    const auto answer = ask (MessageType::isLayoutSupported, writer.take());
    MessageReader reader (answer.payload);
    const auto supported = reader.readBool();
    return answer.outcome == ControlChannel::Outcome::done && reader.isValid() && supported;
}

void IsolatedInstance::processorLayoutsChanged()
{
    MessageWriter writer;
    write (writer, toBusLayout (getBusesLayout()));
    // Changes the helper's buses only; the shared memory keeps its number of channels until the
    // next prepareToPlay().
    ask (MessageType::setLayout, writer.take());
}

//==============================================================================
void IsolatedInstance::helperSaid (HelperSession::Message& message)
{
    const juce::ScopedLock scope (incomingLock);
    // Only queued here: handling a message calls listeners, the editor and the host, which is the
    // timer's job on the message thread.
    incoming.push_back (std::move (message));
}

void IsolatedInstance::helperEnded (const juce::String& reason)
{
    fail (true, reason);
}

void IsolatedInstance::fail (bool crashed, const juce::String& reason) const
{
    {
        const juce::ScopedLock scope (failureLock);

        // The first reason stands. Ending the helper can bring on further failures, such as its
        // channel closing, and those must not replace the cause.
        if (failed)
            return;

        failure = { crashed, reason, crashed ? session->getCrashReport() : std::nullopt };

        // The kernel ended a real-time thread that ran without a pause: a hang, where it hung.
        if (const auto overrun = failure.report ? isolation::describeRealtimeOverrun (*failure.report) : std::nullopt)
            failure = { false, *overrun, failure.report };

        // Set after the failure is filled in, so that whoever sees it can fetch a complete one.
        // failureLock is released before channelLock is taken below, so the two are never held
        // together here.
        failed = true;
    }

    {
        // A block may be waiting for it on the audio thread: it waits no longer.
        const juce::ScopedLock scope (channelLock);

        if (channel.has_value())
            channel->requestStop();
    }

    // Tests the argument, not the stored failure: an overrun is stored as not crashed, though its
    // process is already gone and needs no ending.
    if (! crashed)
        session->end(); // it may still run, stuck: it goes now
}

void IsolatedInstance::timerCallback()
{
    std::vector<HelperSession::Message> messages;

    {
        const juce::ScopedLock scope (incomingLock);
        // Swapped out so that the lock is held only briefly. The handlers run without it, and
        // messages that arrive meanwhile wait for the next tick.
        messages.swap (incoming);
    }

    for (const auto& message : messages)
        handleHelperMessage (message);

    // Cleared before the values are read: one that arrives during the loop sets it again and is
    // told 20 ms later at the latest count of ticks, the next one.
    if (parametersChangedByTarget.exchange (false))
        for (auto* parameter : targetParameters)
            parameter->tellTargetValue();

    // The exchange below writes only if behindSince still holds the value read here. If the audio
    // thread has just reset it to 0.0, it stays 0.0 and a helper that caught up is not marked as
    // behind again.
    if (auto since = behindSince.load(); since != 0.0)
    {
        // A helper stopped at a breakpoint answers nothing, and is not hung: its time starts
        // again on every tick it is held, so that once the debugger lets it go it has the
        // whole of it to catch up.
        if (isolation::isBeingDebugged (getHelperPid()))
            behindSince.compare_exchange_strong (since, secondsNow());
        else if (secondsNow() - since > secondsBehindToEnd)
            fail (false, "It answered no block for " + juce::String (secondsBehindToEnd, 1) + " s");
    }

    // Last, so that a failure found by the handlers or the check above is reported in this same
    // tick.
    reportFailure();
}

void IsolatedInstance::handleHelperMessage (const HelperSession::Message& message)
{
    MessageReader reader (message.payload);
    const auto type = (MessageType) message.type;

    if (type == MessageType::parameterChanged || type == MessageType::gestureBegan || type == MessageType::gestureEnded)
    {
        const auto index = reader.read<std::uint32_t>();
        // Gesture messages carry only the index, so reading a value from them would make the
        // reader invalid.
        const auto value = type == MessageType::parameterChanged ? reader.read<float>() : 0.0f;

        if (! reader.isValid() || index >= targetParameters.size())
            return;

        auto& parameter = *targetParameters[index];

        if (type == MessageType::parameterChanged)
            parameter.tellTargetValue (juce::jlimit (0.0f, 1.0f, value));
        else if (type == MessageType::gestureBegan)
            parameter.beginChangeGesture();
        else
            parameter.endChangeGesture();
    }
    else if (type == MessageType::editorResized)
    {
        const auto size = isolation::readEditorSize (reader);

        // The editor may have closed since the helper sent this; the size is then dropped.
        if (auto* editor = dynamic_cast<IsolatedEditor*> (getActiveEditor()); editor != nullptr && reader.isValid())
            editor->targetResized (size);
    }
    else if (type == MessageType::latencyChanged)
    {
        const auto latency = reader.read<std::int32_t>();

        if (reader.isValid() && latency >= 0)
            setLatencySamples (latency);
    }
    else if (type == MessageType::restartRequested)
    {
        // Followed as a target hosted here is: the processor prepares it again itself.
        if (const auto flags = reader.read<std::int32_t>(); reader.isValid())
            TargetRestarts::ask (*this, flags);

        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }
    else if (type == MessageType::stateChanged)
    {
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }
}

IsolatedInstance::Failure IsolatedInstance::getFailure() const
{
    // Returns a copy made under the lock, as another thread may be in fail() at that moment.
    const juce::ScopedLock scope (failureLock);
    return failure;
}

void IsolatedInstance::reportFailure()
{
    // The order of the two tests matters: failureReported is set only once there is a failure, or
    // the first quiet tick would use up the single report.
    if (! failed || failureReported.exchange (true))
        return;

    // A callback set after this tick is not called for this failure; getFailure() still gives it.
    if (onFailure != nullptr)
        onFailure (getFailure());
}
} // namespace quarn::hosting
