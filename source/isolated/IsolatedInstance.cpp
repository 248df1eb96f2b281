#include "IsolatedInstance.h"

#include "IsolatedEditor.h"
#include "hosting/TargetRestarts.h"

#include "isolation/Debugger.h"
#include "isolation/FrameworkLayouts.h"
#include "plugin/MarrowickBuild.h"

#include <fcntl.h>

namespace quarn::hosting
{
using namespace isolation;
using quarn::isInstrumentBuild;
using Answer = HelperConnection::Answer;
using Clock = HelperConnection::Clock;

namespace
{
/** A helper behind with its blocks for this long, saying nothing else meanwhile, is ended. */
constexpr auto blockAllowance = std::chrono::milliseconds (2000);

juce::String seconds (std::chrono::milliseconds duration)
{
    return juce::String ((double) duration.count() / 1000.0, 1) + " s";
}

/** Texts asked for per tick at most, so that a target whose every parameter moved costs the
    helper a little at a time. */
constexpr int textsAskedPerTick = 32;

std::vector<std::uint8_t> layoutPayload (const BusLayout& layout)
{
    MessageWriter writer;
    write (writer, layout);
    return writer.take();
}
} // namespace

//==============================================================================
IsolatedInstance::LayoutKey IsolatedInstance::keyOf (const BusLayout& layout)
{
    return { layout.inputs, layout.outputs };
}

IsolatedInstance::BusesProperties IsolatedInstance::busesOf (const TargetDescription& description)
{
    BusesProperties buses;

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
      debugger (session->getPid()),
      description (targetDescription),
      pluginDescription (descriptionToReport),
      traffic (targetDescription.parameters.size())
{
    addParameters();

    // The layout it was made with is one it takes.
    knownLayouts[keyOf (description.layout)] = true;

    setLatencySamples (description.latencySamples);
    session->setListener (this);
    // What the helper tells is followed as soon as it comes; the tick only looks after what no
    // message announces (values set in blocks, the hang clock, stale texts).
    startTimer (100);
}

IsolatedInstance::~IsolatedInstance()
{
    stopTimer();
    editorAhead.reset(); // it asks the helper to close it, while there is one
    session->setListener (nullptr);
    cancelPendingUpdate();
    blocks.stop();
    session.reset();
}

void IsolatedInstance::addParameters()
{
    for (std::uint32_t i = 0; i < description.parameters.size(); ++i)
    {
        auto parameter = std::make_unique<IsolatedParameter> (
            i, description.parameters[i],
            [this] (std::uint32_t index, float value) { return askText (index, value); },
            [this] (std::uint32_t index, const juce::String& text) { return askValue (index, text); },
            changesByHost);

        targetParameters.push_back (parameter.get());

        if (description.parameters[i].bypass)
            bypassParameter = parameter.get();

        addHostedParameter (std::move (parameter));
    }
}

void IsolatedInstance::onFailureWhileClosing (HelperSession::ClosingFailure callback)
{
    session->onFailureWhileClosing (std::move (callback));
}

void IsolatedInstance::deleteCopyOnceClosed (juce::File copy)
{
    // Links inside it are removed, never followed: what they point at is not ours.
    session->whenGone ([copy] { copy.deleteRecursively (false); });
}

pid_t IsolatedInstance::getHelperPid() const noexcept
{
    return session->getPid();
}

juce::AudioProcessorEditor* IsolatedInstance::createEditor()
{
    if (! hasEditor())
        return nullptr;

    if (editorAhead != nullptr)
        return editorAhead.release();

    return IsolatedEditor::open (*this).release();
}

void IsolatedInstance::openEditorIn (std::uint64_t window, float scale, std::function<void (std::optional<EditorSize>)> onAnswer)
{
    send (MessageType::openEditor, MessageWriter().add (window).add (scale).take(), longRequestMillis,
          [onAnswer = std::move (onAnswer)] (Answer& answer)
    {
        MessageReader reader (answer.payload);

        if (answer.outcome != ControlChannel::Outcome::done || ! reader.readBool())
            return onAnswer (std::nullopt);

        const auto size = isolation::readEditorSize (reader);
        onAnswer (reader.isValid() ? std::optional (size) : std::nullopt);
    });
}

void IsolatedInstance::makeEditorAhead (std::function<void()> whenDone)
{
    editorAhead = IsolatedEditor::open (*this, std::move (whenDone));
}

bool IsolatedInstance::isEditorAheadDone() const
{
    return editorAhead == nullptr || editorAhead->hasTheHelpersAnswer();
}

void IsolatedInstance::closeEditor (std::function<void()> onClosed)
{
    send (MessageType::closeEditor, {}, controlTimeoutMillis, [onClosed = std::move (onClosed)] (Answer&) { onClosed(); });
}

//==============================================================================
void IsolatedInstance::fillInPluginDescription (juce::PluginDescription& d) const
{
    d = pluginDescription;
}

const juce::String IsolatedInstance::getName() const
{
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
bool IsolatedInstance::helperIsHeldByItsDebugger() const
{
    return debugger.isHolding();
}

bool IsolatedInstance::mayAskTheHelper() const
{
    // A helper held at a breakpoint would keep any caller waiting for an answer that cannot come.
    return ! failed && ! helperIsHeldByItsDebugger();
}

bool IsolatedInstance::mayWaitForTheHelper() const
{
    // The message thread is the host's UI thread once our window is open. A host thread about
    // to wait looks whether a debugger holds the helper this moment, not some milliseconds ago.
    return ! juce::MessageManager::existsAndIsCurrentThread() && ! failed && ! isolation::isStoppedInADebugger (getHelperPid());
}

void IsolatedInstance::send (MessageType type, std::vector<std::uint8_t> payload, int allowanceMillis,
                             HelperConnection::AnswerCallback onAnswer, UniqueFd descriptor)
{
    if (! failed)
    {
        session->send (type, std::move (payload), std::move (onAnswer), std::move (descriptor),
                       std::chrono::milliseconds (allowanceMillis));
    }
    else if (onAnswer != nullptr)
    {
        Answer none;
        onAnswer (none);
    }
}

//==============================================================================
void IsolatedInstance::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The blocks of the previous prepare end here; those of this one flow once the helper has
    // carried it out, at once as a rule, or once its debugger lets it go on.
    blocks.withdraw();

    BlockLayout layout;
    layout.maxChannels = (std::uint32_t) juce::jlimit (1, (int) BlockLayout::channelLimit,
                                                       juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));
    layout.maxBlockSamples = (std::uint32_t) juce::jlimit (1, (int) BlockLayout::blockSampleLimit, maximumExpectedSamplesPerBlock);
    layout.maxParameterChanges = (std::uint32_t) juce::jlimit (256, (int) BlockLayout::parameterChangeLimit,
                                                               (int) targetParameters.size());

    juce::String error;
    auto lane = std::shared_ptr<std::unique_ptr<IsolatedBlocks::Lane>> (new std::unique_ptr<IsolatedBlocks::Lane> (
        IsolatedBlocks::makeLane (layout, sampleRate, error)));

    if (*lane == nullptr)
        return fail (Failure::Kind::broke, error);

    Preparation preparation;
    preparation.sampleRate = sampleRate;
    preparation.maximumBlockSize = maximumExpectedSamplesPerBlock;
    preparation.nonRealtime = isNonRealtime();

    std::uint32_t generation = 0;

    {
        const std::lock_guard<std::mutex> scope (readyLock);
        generation = ++preparesAsked;
    }

    MessageWriter writer;
    write (writer, preparation);
    send (MessageType::prepare, writer.take(), longRequestMillis,
          [this, generation, lane] (Answer& answer) { preparedAs (generation, lane, answer); },
          UniqueFd (::fcntl ((*lane)->region.descriptor(), F_DUPFD_CLOEXEC, 0)));
}

void IsolatedInstance::preparedAs (std::uint32_t generation, std::shared_ptr<std::unique_ptr<IsolatedBlocks::Lane>> lane,
                                   const Answer& answer)
{
    if (answer.outcome != ControlChannel::Outcome::done)
        return; // the helper went: its end says why

    MessageReader reader (answer.payload);
    const auto prepared = readPrepared (reader);

    if (! reader.isValid())
        return fail (Failure::Kind::broke, "It answered a prepare with what no helper of ours says");

    if (! prepared.blocksFlow)
        return fail (Failure::Kind::broke, juce::String::fromUTF8 (prepared.whyNoBlocks.c_str()));

    {
        // A prepare asked for since, or a release, replaces this one: its lane goes unused.
        const std::lock_guard<std::mutex> scope (readyLock);

        if (generation != preparesAsked)
            return;

        preparesDone = generation;
    }

    helperWithoutRealtime = ! prepared.realtime;
    told.latency = prepared.latencySamples;
    blocks.publish (std::move (*lane));
    readinessChanged();
}

void IsolatedInstance::releaseResources()
{
    blocks.withdraw();

    {
        const std::lock_guard<std::mutex> scope (readyLock);
        preparesDone = ++preparesAsked; // a prepare still on its way is outdated, and nothing waits
    }

    readinessChanged();
    send (MessageType::release, {});
}

void IsolatedInstance::setNonRealtime (bool isNonRealtime) noexcept
{
    AudioPluginInstance::setNonRealtime (isNonRealtime);
    nonRealtime = isNonRealtime;
}

bool IsolatedInstance::isReady() const
{
    const std::lock_guard<std::mutex> scope (readyLock);
    return ! failed && isReadyLocked();
}

std::uint32_t IsolatedInstance::getLayoutGuesses() const
{
    const std::lock_guard<std::mutex> scope (readyLock);
    return layoutGuesses;
}

bool IsolatedInstance::waitUntilReady (std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> scope (readyLock);
    return readyChanged.wait_for (scope, timeout, [this] { return isReadyLocked(); }) && ! failed;
}

void IsolatedInstance::waitUntilPrepared() const
{
    std::unique_lock<std::mutex> scope (readyLock);
    readyChanged.wait_for (scope, IsolatedBlocks::offlineBlockTimeout, [this] { return failed.load() || preparesDone == preparesAsked; });
}

void IsolatedInstance::whenReady (std::function<void()> callback)
{
    {
        const std::lock_guard<std::mutex> scope (readyLock);

        if (! isReadyLocked())
        {
            onReady = std::move (callback);
            return;
        }
    }

    callback();
}

void IsolatedInstance::readinessChanged()
{
    std::function<void()> callback;

    {
        const std::lock_guard<std::mutex> scope (readyLock);

        if (isReadyLocked())
            callback = std::exchange (onReady, nullptr);
    }

    readyChanged.notify_all();

    if (callback != nullptr)
        callback();
}

//==============================================================================
void IsolatedInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Offline every block is to be the target's: one that comes before the helper has carried
    // out its prepare waits for it, within the bound of a block.
    if (nonRealtime && ! blocks.hasLane())
        waitUntilPrepared();

    // The instrument build is silent without its target; the effect build passes its input.
    blocks.process (buffer, midi, readTransport(), nonRealtime, isInstrumentBuild ? 0 : getTotalNumInputChannels());
}

TransportInfo IsolatedInstance::readTransport() const noexcept
{
    TransportInfo transport;
    transport.isOffline = nonRealtime;

    if (auto* hostsPlayHead = getPlayHead())
    {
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
    // A save carries the state as it is now, as it would from a target in our process: a state
    // that may be stale is read, and waited for no longer than a host thread is ever held.
    // A read already under way may have been asked before the latest change: one is asked
    // again once it is in, until one covers it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (controlTimeoutMillis);

    while (state.isStale() && mayAskTheHelper() && std::chrono::steady_clock::now() < deadline)
    {
        requestState();
        std::unique_lock<std::mutex> scope (stateReadLock);
        stateReadChanged.wait_until (scope, deadline, [this] { return ! stateReadUnderWay.load() || failed.load(); });
    }

    const auto known = state.get();
    destination.replaceAll (known.getData(), known.getSize());
}

juce::MemoryBlock IsolatedInstance::getKnownState()
{
    if (state.isStale() && mayAskTheHelper())
        requestState();

    return state.get();
}

std::optional<juce::MemoryBlock> IsolatedInstance::currentStateOrRead (std::function<void()> whenRead)
{
    if (! state.isStale() || ! mayAskTheHelper())
        return state.get();

    {
        const std::lock_guard<std::mutex> scope (stateReadLock);
        stateReadWaiters.push_back (std::move (whenRead));
    }

    requestState();
    return std::nullopt;
}

void IsolatedInstance::tellStateReadWaiters()
{
    std::vector<std::function<void()>> waiters;

    {
        const std::lock_guard<std::mutex> scope (stateReadLock);
        waiters.swap (stateReadWaiters);
    }

    // Each asks again: a read that came in before its change is followed by another.
    for (auto& waiter : waiters)
        waiter();
}

juce::MemoryBlock knownStateOf (juce::AudioPluginInstance& target)
{
    if (auto* isolated = dynamic_cast<IsolatedInstance*> (&target))
        return isolated->getKnownState();

    juce::MemoryBlock state;
    target.getStateInformation (state);
    return state;
}

void IsolatedInstance::requestState()
{
    // One at a time: a large state takes the helper a while, and asking again meanwhile would
    // only make it read the same state once more.
    if (stateReadUnderWay.exchange (true))
        return;

    // A large state takes its target a while to write: a read may take as long as a state to set.
    const auto covered = state.readAsked();
    send (MessageType::getState, {}, longRequestMillis, [this, covered] (Answer& answer)
    {
        readState (covered, answer);

        {
            const std::lock_guard<std::mutex> scope (stateReadLock);
            stateReadUnderWay = false;
        }

        stateReadChanged.notify_all();
        tellStateReadWaiters();
    });
}

void IsolatedInstance::readState (std::uint32_t changesCovered, const Answer& answer)
{
    if (answer.outcome != ControlChannel::Outcome::done)
        return;

    MessageReader reader (answer.payload);
    const auto read = readStateAnswer (reader);

    if (! reader.isValid())
        return fail (Failure::Kind::broke, "It answered a state request with what no helper of ours says");

    if (read.carried)
    {
        state.read (changesCovered, read.state.data(), read.state.size());
        return;
    }

    const juce::ScopedLock scope (stateNotCarriedLock);
    whyStateNotCarried = juce::String::fromUTF8 (read.whyNot.c_str());
}

void IsolatedInstance::setStateInformation (const void* data, int sizeInBytes)
{
    const auto size = (size_t) juce::jmax (0, sizeInBytes);
    state.given (data, size);

    std::uint32_t generation = 0;

    {
        const std::lock_guard<std::mutex> scope (readyLock);
        generation = ++statesGiven;
    }

    send (MessageType::setState, MessageWriter().addBytes (data, size).take(), longRequestMillis,
          [this, generation] (Answer& answer) { tookState (generation, answer); });
}

void IsolatedInstance::tookState (std::uint32_t generation, const Answer& answer)
{
    if (answer.outcome != ControlChannel::Outcome::done)
        return;

    MessageReader reader (answer.payload);
    const auto count = reader.countThatFits (reader.read<std::uint32_t>(), sizeof (float) + sizeof (std::uint32_t));
    std::vector<ParameterValue> values (count);

    for (auto& value : values)
        value = readParameterValue (reader);

    if (! reader.isValid())
        return fail (Failure::Kind::broke, "It answered a state with what no helper of ours says");

    for (size_t i = 0; i < juce::jmin (values.size(), targetParameters.size()); ++i)
        targetParameters[i]->takeTargetValue (values[i]);

    told.parameters = true;

    {
        const std::lock_guard<std::mutex> scope (readyLock);
        statesTaken = juce::jmax (statesTaken, generation);
    }

    readinessChanged();
}

//==============================================================================
std::optional<juce::String> IsolatedInstance::askText (std::uint32_t index, float value)
{
    const auto payload = MessageWriter().add (index).add (value).take();

    if (! mayWaitForTheHelper())
    {
        // Asked without waiting: the text comes for the next call, when it is for the value the
        // parameter has then (the only text the message thread asks for as a rule).
        if (! failed && index < traffic.size() && ! traffic[index].textAsked.exchange (true))
        {
            send (MessageType::parameterText, payload, controlTimeoutMillis, [this, index, value] (Answer& answer)
            {
                MessageReader reader (answer.payload);
                const auto text = reader.readString();

                if (answer.outcome == ControlChannel::Outcome::done && reader.isValid())
                    targetParameters[index]->takeText (value, juce::String::fromUTF8 (text.c_str()));

                traffic[index].textAsked = false;
            });
        }

        return {};
    }

    const auto answer = session->request (MessageType::parameterText, payload, juce::RelativeTime::milliseconds (controlTimeoutMillis));
    MessageReader reader (answer.payload);
    const auto text = reader.readString();

    if (answer.outcome != ControlChannel::Outcome::done || ! reader.isValid())
        return {};

    return juce::String::fromUTF8 (text.c_str());
}

std::optional<float> IsolatedInstance::askValue (std::uint32_t index, const juce::String& text)
{
    if (! mayWaitForTheHelper())
        return {};

    const auto answer = session->request (MessageType::valueForText, MessageWriter().add (index).addString (text.toStdString()).take(),
                                          juce::RelativeTime::milliseconds (controlTimeoutMillis));
    MessageReader reader (answer.payload);
    const auto value = reader.read<float>();

    if (answer.outcome != ControlChannel::Outcome::done || ! reader.isValid())
        return {};

    return value;
}

//==============================================================================
bool IsolatedInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto asked = toBusLayout (layout);

    {
        const juce::ScopedLock scope (layoutsLock);

        if (const auto known = knownLayouts.find (keyOf (asked)); known != knownLayouts.end())
            return known->second;
    }

    auto& self = const_cast<IsolatedInstance&> (*this); // what it learns is kept, whoever asks

    if (mayWaitForTheHelper())
    {
        const auto answer = session->request (MessageType::isLayoutSupported, layoutPayload (asked),
                                              juce::RelativeTime::milliseconds (controlTimeoutMillis));
        MessageReader reader (answer.payload);
        const auto supported = reader.readBool();

        if (answer.outcome == ControlChannel::Outcome::done && reader.isValid())
        {
            self.layoutAnswered (asked, supported);
            return supported;
        }
    }

    // It cannot say now (held at a breakpoint, say), or the message thread asks, which waits for
    // no helper: taken as supported until it says. A layout it then refuses is negotiated
    // again, as after a change of its buses, and refused there.
    {
        const std::lock_guard<std::mutex> scope (readyLock);
        ++self.layoutGuesses;
    }

    self.send (MessageType::isLayoutSupported, layoutPayload (asked), controlTimeoutMillis, [&self, asked] (Answer& answer)
    {
        MessageReader reader (answer.payload);
        const auto supported = reader.readBool();

        if (answer.outcome == ControlChannel::Outcome::done && reader.isValid())
        {
            self.layoutAnswered (asked, supported);
            self.told.layoutRefused = self.told.layoutRefused || ! supported;
        }

        {
            const std::lock_guard<std::mutex> scope (self.readyLock);
            ++self.layoutGuessesAnswered;
        }

        self.readinessChanged();
    });

    return true;
}

void IsolatedInstance::layoutAnswered (const BusLayout& asked, bool supported)
{
    const juce::ScopedLock scope (layoutsLock);
    knownLayouts[keyOf (asked)] = supported;
}

void IsolatedInstance::processorLayoutsChanged()
{
    const auto asked = toBusLayout (getBusesLayout());
    send (MessageType::setLayout, layoutPayload (asked), controlTimeoutMillis,
          [this, asked] (Answer& answer) { layoutTaken (asked, answer); });
}

void IsolatedInstance::layoutTaken (const BusLayout& asked, const Answer& answer)
{
    if (answer.outcome != ControlChannel::Outcome::done)
        return;

    MessageReader reader (answer.payload);
    const auto taken = reader.readBool();
    const auto has = readBusLayout (reader);

    if (! reader.isValid())
        return fail (Failure::Kind::broke, "It answered a layout with what no helper of ours says");

    layoutAnswered (asked, taken);

    // Refused after all (it was taken as supported while the helper could not say): the
    // processor negotiates its buses again, as after a change of the target's buses.
    if (! taken || ! (has == asked))
        told.restarts |= TargetRestarts::busesChanged;
}

//==============================================================================
void IsolatedInstance::helperSaid (HelperSession::Message& message)
{
    // Only the latest of each kind is kept for the message thread: see Told.
    MessageReader reader (message.payload);
    const auto type = (MessageType) message.type;

    if (type == MessageType::parameterChanged)
    {
        const auto index = reader.read<std::uint32_t>();
        const auto value = readParameterValue (reader);

        if (reader.isValid() && index < targetParameters.size())
        {
            targetParameters[index]->takeTargetValue (value);
            state.changed();
            told.parameters = true;
        }
    }
    else if (type == MessageType::gestureBegan || type == MessageType::gestureEnded)
    {
        const auto index = reader.read<std::uint32_t>();

        if (reader.isValid() && index < traffic.size())
        {
            ++(type == MessageType::gestureBegan ? traffic[index].begun : traffic[index].ended);
            told.gestures = true;
        }
    }
    else if (type == MessageType::editorResized)
    {
        const auto size = isolation::readEditorSize (reader);

        if (reader.isValid())
            told.editorSize = ((std::int64_t) size.width << 32) | (std::int64_t) (std::uint32_t) size.height;
    }
    else if (type == MessageType::latencyChanged)
    {
        const auto latency = reader.read<std::int32_t>();

        if (reader.isValid() && latency >= 0)
            told.latency = latency;
    }
    else if (type == MessageType::restartRequested)
    {
        if (const auto flags = reader.read<std::int32_t>(); reader.isValid())
        {
            // A target that changed its buses, or was reloaded, may no longer take what it
            // took: it is asked again.
            {
                const juce::ScopedLock scope (layoutsLock);
                knownLayouts.clear();
            }

            told.restarts |= flags;
        }
    }
    else if (type == MessageType::stateChanged)
    {
        state.changed();
        told.stateChanged = true;
    }

    triggerAsyncUpdate();
}

void IsolatedInstance::helperEnded (const juce::String& reason)
{
    fail (Failure::Kind::crashed, reason);
}

void IsolatedInstance::helperBroke (const juce::String& reason)
{
    fail (Failure::Kind::broke, reason);
}

void IsolatedInstance::fail (Failure::Kind kind, const juce::String& reason)
{
    {
        const juce::ScopedLock scope (failureLock);

        if (failed)
            return;

        failure = { kind, reason, kind == Failure::Kind::crashed ? session->getCrashReport() : std::nullopt };

        // The kernel ended a real-time thread that ran without a pause: a hang, where it hung.
        if (const auto overrun = failure.report ? isolation::describeRealtimeOverrun (*failure.report) : std::nullopt)
            failure = { Failure::Kind::stoppedResponding, *overrun, failure.report };

        failed = true;
    }

    readinessChanged();
    tellStateReadWaiters();
    blocks.stop(); // a block may be waiting for it on the audio thread: it waits no longer

    if (kind != Failure::Kind::crashed)
        session->end(); // it may still run, stuck or astray: it goes now
}

juce::String HelperFailure::messageFor (const juce::File& bundle) const
{
    switch (kind)
    {
        case Kind::crashed:           return "Target crashed: " + bundle.getFileName();
        case Kind::stoppedResponding: return "Target stopped responding: " + bundle.getFileName();
        case Kind::broke:             break;
    }

    return "Helper failed: " + bundle.getFileName();
}

IsolatedInstance::Failure IsolatedInstance::getFailure() const
{
    const juce::ScopedLock scope (failureLock);
    return failure;
}

//==============================================================================
void IsolatedInstance::timerCallback()
{
    tellWhatTheHelperTold();
    tellStateNotCarried();
    refreshStaleTexts();

    if (state.isStale() && mayAskTheHelper())
        requestState(); // so that what our own reads get is current

    if (const auto offline = blocks.takeOfflineBlocksWithoutTarget(); offline > 0 && onOfflineBlocksWithoutTarget != nullptr)
        onOfflineBlocksWithoutTarget (offline);

    watchForAHang();
    reportFailure();
}

void IsolatedInstance::handleAsyncUpdate()
{
    tellWhatTheHelperTold();
}

void IsolatedInstance::tellWhatTheHelperTold()
{
    if (told.gestures.exchange (false))
        tellParameterGestures();

    // Both are taken, so that neither is told again on the next turn.
    const auto toldOfValues = told.parameters.exchange (false);
    const auto setInBlocks = blocks.takeTargetParameterChanges();

    if (toldOfValues || setInBlocks)
    {
        state.changed();

        for (auto* parameter : targetParameters)
            parameter->tellTargetValue();
    }

    if (const auto latency = told.latency.exchange (-1); latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency);

    // A layout taken as supported until the helper said, refused: when it is the one the target
    // has, the processor negotiates its buses again, as after a change of them.
    if (told.layoutRefused.exchange (false) && ! checkBusesLayoutSupported (getBusesLayout()))
        told.restarts |= TargetRestarts::busesChanged;

    if (const auto restarts = told.restarts.exchange (0); restarts != 0)
    {
        // Followed as a target hosted here is: the processor prepares it again itself.
        TargetRestarts::ask (*this, restarts);
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    if (told.stateChanged.exchange (false))
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));

    if (const auto size = told.editorSize.exchange (0); size != 0)
        if (auto* editor = dynamic_cast<IsolatedEditor*> (getActiveEditor()))
            editor->targetResized ({ (std::int32_t) (size >> 32), (std::int32_t) (size & 0xffffffff) });
}

void IsolatedInstance::tellStateNotCarried()
{
    juce::String reason;

    {
        const juce::ScopedLock scope (stateNotCarriedLock);
        reason = std::exchange (whyStateNotCarried, {});
    }

    if (reason.isNotEmpty() && onStateNotCarried != nullptr)
        onStateNotCarried (reason);
}

void IsolatedInstance::tellParameterGestures()
{
    // In the order a gesture has: a begin, the values, an end. Only counts are kept of what the
    // helper told, so a gesture that began and ended since the last tick is told as one.
    for (size_t i = 0; i < traffic.size(); ++i)
    {
        auto& parameter = *targetParameters[i];
        auto& counts = traffic[i];
        const auto begun = counts.begun.load(), ended = counts.ended.load();

        if (begun != counts.begunTold)
            parameter.beginChangeGesture();

        if (ended != counts.endedTold)
        {
            parameter.tellTargetValue();
            parameter.endChangeGesture();
        }

        counts.begunTold = begun;
        counts.endedTold = ended;
    }
}

void IsolatedInstance::refreshStaleTexts()
{
    // The text of a value the target set in a block came without it: asked for now.
    if (failed || helperIsHeldByItsDebugger())
        return;

    int asked = 0;

    for (auto* parameter : targetParameters)
    {
        if (asked < textsAskedPerTick && parameter->textIsStale())
        {
            askText (parameter->getIndexInTarget(), parameter->getValue());
            ++asked;
        }
    }
}

void IsolatedInstance::watchForAHang()
{
    if (failed)
        return;

    // A helper a debugger holds, or steps through, answers nothing, and is not hung: its time
    // starts again on every tick it is held, so that once the debugger lets it go it has the
    // whole of it to catch up.
    if (debugger.isAttached())
    {
        blocks.restartBehindClock();
        heardWhileDebugged = Clock::now();
        return;
    }

    // A late answer that came is an answer, even when no block follows it.
    blocks.answerSeenMeanwhile();
    const auto heardOfBlocks = std::max (blocks.getLastAnswered(), heardWhileDebugged);
    const auto heard = std::max (heardOfBlocks, session->getLastHeard());
    const auto silentFor = [&] (Clock::time_point since) { return Clock::now() - std::max (since, heard); };

    if (const auto behind = blocks.getBehindSince(); behind.has_value() && silentFor (*behind) > blockAllowance)
        return fail (Failure::Kind::stoppedResponding, "It answered no block for " + seconds (blockAllowance));

    if (const auto allowance = session->findRequestUnansweredPastItsAllowance (heardOfBlocks))
        fail (Failure::Kind::stoppedResponding, "It answered nothing for " + seconds (*allowance));
}

void IsolatedInstance::reportFailure()
{
    if (! failed || failureReported.exchange (true))
        return;

    if (onFailure != nullptr)
        onFailure (getFailure());
}
} // namespace quarn::hosting
