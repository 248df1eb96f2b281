/*
 * Carries out our plug-in's requests on a target and tells it what the target does unasked.
 * readRequests() takes messages off the channel on its own thread and posts each to the message
 * thread, where handle() picks a method by the message's type and answer() sends back the bytes
 * that method made. A target is made once by create(); prepare() then starts the worker that
 * processes its blocks, and stopPlaying() ends it. The listener methods at the end leave a
 * parameter change made inside a block to the worker and send the rest through tell(). The atomics
 * `playing` and `latencyTold` are what they share with the message thread's methods.
 */
#include "TargetService.h"

#include "hosting/TargetRestarts.h"
#include "slots/ParameterListing.h"
#include "isolation/FrameworkLayouts.h"

namespace quarn::helper
{
using namespace isolation;

namespace
{
/** How long the helper waits for our plug-in to take a message: it reads all the time, so
    only a plug-in that is gone or stuck makes this pass, and then nobody is waiting. */
constexpr auto sendTimeout = std::chrono::seconds (2);

std::vector<std::uint8_t> sizeMessage (juce::Rectangle<int> size)
{
    MessageWriter writer;
    write (writer, EditorSize { size.getWidth(), size.getHeight() });
    return writer.take();
}

/** What a target threw, in words. */
std::string thrownText()
{
    try
    {
        // Rethrows the exception being handled, so this may be called only from within a catch
        // block: with none being handled, the throw would end the process.
        throw;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "An exception of an unknown type";
    }
}

// The text is made for `value`, not for whatever the parameter holds by now, so that the two agree
// even if the parameter has moved on meanwhile.
ParameterValue valueOf (juce::AudioProcessorParameter& parameter, float value)
{
    // The length getText() takes counts characters, while one character may need several bytes in
    // UTF-8: hence the second limit on the converted string.
    return { value, withinTextLimit (parameter.getText (value, (int) maxTextBytes).toStdString()) };
}

ControlChannel::Limits limitsOfOurPlugin()
{
    ControlChannel::Limits limits;
    limits.maxPayloadFor = maxPayloadFromHost;
    return limits;
}

ParameterInfo describeParameter (juce::AudioProcessorParameter& parameter, bool isBypass)
{
    ParameterInfo info;

    // A parameter of another kind has no ID to give, and `info.id` stays as it was made.
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        info.id = hosted->getParameterID().toStdString();

    info.name = withinTextLimit (parameter.getName ((int) maxTextBytes).toStdString());
    info.label = withinTextLimit (parameter.getLabel().toStdString());
    info.value = parameter.getValue();
    info.text = withinTextLimit (parameter.getText (info.value, (int) maxTextBytes).toStdString());
    info.defaultValue = parameter.getDefaultValue();
    info.numSteps = parameter.getNumSteps();
    info.automatable = parameter.isAutomatable();
    info.discrete = parameter.isDiscrete();
    info.boolean = parameter.isBoolean();
    info.bypass = isBypass;
    const auto listing = hosting::listingOf (parameter);
    info.hidden = listing.hidden;
    info.programChange = listing.programChange;
    return info;
}
} // namespace

TargetService::TargetService (UniqueFd controlSocket)
    : channel (std::move (controlSocket), limitsOfOurPlugin())
{
    // Said before anything else, so that our plug-in can refuse a helper of another build.
    tell (MessageType::hello, MessageWriter().add (protocolVersion).take());
    // The reader may post a request at once, but it is handled only when the message loop runs,
    // after this constructor: `onResized` is set by then, before an editor can be opened.
    requestReader = std::thread ([this] { readRequests(); });
    editor.onResized = [this] (juce::Rectangle<int> size) { tell (MessageType::editorResized, sizeMessage (size)); };
}

TargetService::~TargetService()
{
    // readRequests() leaves its loop only when the channel is closed, so the shutdown comes before
    // the join; the other way round, the join would wait for our plug-in to close its end.
    channel.shutdown();
    requestReader.join();
    // The editor and the worker both refer to the target, so both go while it still exists.
    editor.close();
    stopPlaying();

    if (target != nullptr)
    {
        target->removeListener (this);
        hosting::TargetRestarts::forget (*target);
    }
}

//==============================================================================
void TargetService::readRequests()
{
    for (;;)
    {
        // Shared with the posted function, so that the message lives until the message thread has
        // handled it, while this thread goes on to the next one.
        auto request = std::make_shared<Message>();
        // The second is only how long one call waits: an outcome other than `done` or `closed`
        // starts the next round.
        const auto outcome = channel.receive (*request, ControlChannel::Clock::now() + std::chrono::seconds (1));

        if (outcome == ControlChannel::Outcome::closed)
            break;

        if (outcome == ControlChannel::Outcome::done)
            juce::MessageManager::callAsync ([this, request] { handle (*request); });
    }

    // Our plug-in went: so does this process.
    juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
}

void TargetService::handle (Message& request)
{
    // One reader goes through the whole payload: once the id is taken off, the method called below
    // starts at its own first field.
    MessageReader reader (request.payload);
    reader.read<std::uint32_t>(); // the request's id, which the answer repeats

    switch ((MessageType) request.type)
    {
        case MessageType::scan:              return answer (request, scan (reader));
        case MessageType::create:            return answer (request, create (reader));
        // Only the descriptor is moved out of the request; answer() still needs its type and
        // payload.
        case MessageType::prepare:           return answer (request, prepare (reader, std::move (request.descriptor)));
        case MessageType::getState:          return answer (request, getState());
        case MessageType::setState:          return answer (request, setState (reader));
        case MessageType::isLayoutSupported: return answer (request, isLayoutSupported (reader));
        case MessageType::setLayout:         return answer (request, setLayout (reader));
        case MessageType::parameterText:     return answer (request, parameterText (reader));
        case MessageType::valueForText:      return answer (request, valueForText (reader));
        case MessageType::openEditor:        return answer (request, openEditor (reader));

        case MessageType::closeEditor:
            editor.close();
            return answer (request, {});

        case MessageType::release:
            // The worker ends first, so that no block is being processed while the target releases
            // its resources.
            stopPlaying();

            if (target != nullptr)
                target->releaseResources();

            return answer (request, {});

        case MessageType::setNonRealtime:
            if (target != nullptr)
                target->setNonRealtime (reader.readBool());

            return answer (request, {});

        case MessageType::fromHelper:
        case MessageType::gestureBegan:
        case MessageType::gestureEnded:
        case MessageType::latencyChanged:
        case MessageType::restartRequested:
        case MessageType::stateChanged:
        case MessageType::editorResized:
        case MessageType::hello:
        default:
            return; // no request: it goes unanswered, as nobody waits for an answer
    }
}

void TargetService::answer (const Message& request, std::vector<std::uint8_t> payload, UniqueFd descriptor)
{
    Message message;
    message.type = request.type | answerBit;
    // The request's first four bytes, its id, lead the answer; a shorter payload is repeated as
    // far as it goes. A request of 12 bytes with a result of 1 byte is thus answered with 5 bytes:
    // the id, then the result.
    message.payload.assign (request.payload.begin(), request.payload.begin() + (std::ptrdiff_t) std::min<size_t> (request.payload.size(), 4));
    message.payload.insert (message.payload.end(), payload.begin(), payload.end());
    message.descriptor = std::move (descriptor);
    channel.send (message, ControlChannel::Clock::now() + sendTimeout);
}

// Unlike an answer, this has neither the answer bit nor a request's id in front: the payload
// starts with the message's own fields.
void TargetService::tell (MessageType type, std::vector<std::uint8_t> payload)
{
    Message message;
    message.type = (std::uint32_t) type;
    message.payload = std::move (payload);
    channel.send (message, ControlChannel::Clock::now() + sendTimeout);
}

//==============================================================================
std::vector<std::uint8_t> TargetService::scan (MessageReader& reader)
{
    const auto path = juce::String (reader.readString());
    // The list outlives the scan because create() names a plug-in by its index here. Each scan
    // replaces it, and an index from an earlier one no longer counts.
    found.clear();
    std::string thrown;

    try
    {
        format.findAllTypesForFile (found, path);
    }
    catch (...)
    {
        // What was found before the throw stays in the list and goes out beside this text.
        thrown = thrownText();
    }

    juce::XmlElement list ("plugins");

    // release() hands each element over to the list, which deletes its children with itself.
    for (const auto* description : found)
        list.addChildElement (description->createXml().release());

    return MessageWriter().addString (list.toString().toStdString()).addString (thrown).take();
}

std::vector<std::uint8_t> TargetService::create (MessageReader& reader)
{
    // An index too large for an int turns negative, 0xFFFFFFFF into -1 for example, and the range
    // check below refuses it.
    const auto index = (int) reader.read<std::uint32_t>();
    const auto sampleRate = reader.read<double>();
    const auto blockSize = reader.read<std::int32_t>();

    // A helper holds one target for its whole life: a second request is refused just as an unknown
    // index is.
    if (target != nullptr || ! juce::isPositiveAndBelow (index, found.size()))
        return MessageWriter().add ((std::uint8_t) 0).addString ("No such plug-in").addString ({}).take();

    juce::String error;
    std::string thrown;

    try
    {
        target = format.createInstanceFromDescription (*found[index], sampleRate, blockSize, error);
    }
    catch (...)
    {
        thrown = thrownText();
    }

    // A refusal carries two texts: what the format reported, then what was thrown. The leading
    // byte says which form follows, these texts after 0 or a description after 1.
    if (target == nullptr)
        return MessageWriter().add ((std::uint8_t) 0).addString (error.toStdString()).addString (thrown).take();

    // Noted before the listener is added, so that audioProcessorChanged() has the starting latency
    // to compare with.
    latencyTold = target->getLatencySamples();
    target->addListener (this);
    hosting::TargetRestarts::follow (*target); // our plug-in carries out its restarts

    MessageWriter writer;
    writer.add ((std::uint8_t) 1);
    write (writer, describeTarget());
    return writer.take();
}

// Needs a target: create() calls this only once it has made one.
TargetDescription TargetService::describeTarget() const
{
    TargetDescription description;
    description.name = target->getName().toStdString();
    description.acceptsMidi = target->acceptsMidi();
    description.producesMidi = target->producesMidi();
    description.hasEditor = target->hasEditor();
    description.latencySamples = target->getLatencySamples();
    description.tailSeconds = target->getTailLengthSeconds();
    description.layout = toBusLayout (target->getBusesLayout());

    for (const auto isInput : { true, false })
        for (int bus = 0; bus < target->getBusCount (isInput); ++bus)
            (isInput ? description.inputBusNames : description.outputBusNames).push_back (target->getBus (isInput, bus)->getName().toStdString());

    // Null when the target has no bypass parameter, and then none is marked as one.
    const auto* bypass = target->getBypassParameter();

    // Those beyond the most a description carries are not relayed; their indices stay the same.
    for (auto* parameter : target->getParameters())
        if (description.parameters.size() < maxParameters)
            description.parameters.push_back (describeParameter (*parameter, parameter == bypass));

    return description;
}

// The pointer is cleared first, so that a listener call that comes from then on does not find a
// worker being destroyed. The worker still finishes the block under way, and a parameter change
// made in the rest of that block is sent through tell() instead. With no worker, nothing happens.
void TargetService::stopPlaying()
{
    playing = nullptr;
    worker.reset();
}

std::vector<std::uint8_t> TargetService::prepare (MessageReader& reader, UniqueFd regionDescriptor)
{
    const auto preparation = readPreparation (reader);
    Prepared prepared;

    if (target == nullptr || ! reader.isValid())
    {
        prepared.whyNoBlocks = target == nullptr ? "It has no target to prepare" : "It could not read the preparation";
        return writePrepared (prepared);
    }

    stopPlaying(); // the target never processes while it is prepared
    // Set ahead of prepareToPlay(), so that the target prepares for the mode it is going to run
    // in.
    target->setNonRealtime (preparation.nonRealtime);
    target->prepareToPlay (preparation.sampleRate, preparation.maximumBlockSize);
    // Preparing may change the latency. The answer carries the new one, so it counts as told, and
    // a later report of the same value sends nothing.
    latencyTold = target->getLatencySamples();
    prepared.latencySamples = latencyTold;

    // A failure from here on leaves the target prepared but without a worker: the answer then has
    // its latency and the reason no blocks flow.
    auto region = SharedRegion::map (std::move (regionDescriptor), sizeof (BlockHeader));

    if (! region.isValid())
    {
        prepared.whyNoBlocks = "It could not map the shared memory for its blocks: " + region.getError();
        return writePrepared (prepared);
    }

    auto blocks = BlockChannelHelper::attach (region);

    if (! blocks.has_value())
    {
        prepared.whyNoBlocks = "The shared memory for its blocks is not laid out as this helper reads it";
        return writePrepared (prepared);
    }

    // The worker takes over both the mapping and the channel attached to it, so that they last as
    // long as its thread does.
    worker = std::make_unique<BlockWorker> (*target, std::move (region), std::move (*blocks));
    // Set before the answer leaves, so that a block our plug-in sends on receiving it finds the
    // listener pointed at this worker.
    playing = worker.get();
    prepared.blocksFlow = true;
    prepared.realtime = worker->hasRealtimePriority();
    return writePrepared (prepared);
}

std::vector<std::uint8_t> TargetService::writePrepared (const Prepared& prepared)
{
    MessageWriter writer;
    write (writer, prepared);
    return writer.take();
}

std::vector<std::uint8_t> TargetService::getState()
{
    juce::MemoryBlock state;

    // Without a target the block stays empty and goes through the same size check.
    if (target != nullptr)
        target->getStateInformation (state);

    StateAnswer answer;

    // Room for the answer's own few bytes around the state.
    if (state.getSize() + 64 > maxPayloadFromHelper (answerTo (MessageType::getState)))
    {
        // A state goes out whole or not at all, since a part of one could not be restored. The
        // shift by 20 divides by 1,048,576 and drops the rest: 300,000,000 bytes are given as 286
        // MB.
        answer.whyNot = "Its state has " + std::to_string (state.getSize() >> 20) + " MB, more than the "
                      + std::to_string (ControlChannel::maxPayloadBytes >> 20) + " MB a state can carry out of its helper";
    }
    else
    {
        answer.carried = true;
        answer.state.assign ((const std::uint8_t*) state.getData(), (const std::uint8_t*) state.getData() + state.getSize());
    }

    MessageWriter writer;
    write (writer, answer);
    return writer.take();
}

std::vector<std::uint8_t> TargetService::setState (MessageReader& reader)
{
    const auto state = reader.readBytes();

    // A count of zero has the form of the usual answer with no values after it, so it is read the
    // same way.
    if (target == nullptr || ! reader.isValid())
        return MessageWriter().add ((std::uint32_t) 0).take();

    target->setStateInformation (state.data(), (int) state.size());
    return valuesOfEveryParameter();
}

std::vector<std::uint8_t> TargetService::valuesOfEveryParameter() const
{
    // The values the state gave the parameters, with their texts, which our plug-in shows and
    // relays.
    const auto& parameters = target->getParameters();
    // The same limit as in describeTarget(), so that both cover the same parameters. The values
    // follow in index order without their indices: the place in the answer is the index.
    const auto count = juce::jmin ((std::uint32_t) parameters.size(), maxParameters);
    MessageWriter writer;
    writer.add (count);

    for (std::uint32_t i = 0; i < count; ++i)
        write (writer, valueOf (*parameters[(int) i], parameters[(int) i]->getValue()));

    return writer.take();
}

std::vector<std::uint8_t> TargetService::isLayoutSupported (MessageReader& reader)
{
    const auto layout = readBusLayout (reader);
    // The layout reaches the target only if there is one and the message was read in full;
    // otherwise the answer is no. This only asks, while setLayout() changes the target.
    const auto supported = target != nullptr && reader.isValid() && target->checkBusesLayoutSupported (toBusesLayout (layout));
    return MessageWriter().add ((std::uint8_t) supported).take();
}

std::vector<std::uint8_t> TargetService::setLayout (MessageReader& reader)
{
    const auto layout = readBusLayout (reader);
    const auto taken = target != nullptr && reader.isValid() && target->setBusesLayout (toBusesLayout (layout));

    MessageWriter writer;
    writer.add ((std::uint8_t) taken);
    // The layout in force goes back whether or not the one asked for was taken, so that our
    // plug-in knows what the target has after a refusal too.
    write (writer, target != nullptr ? toBusLayout (target->getBusesLayout()) : BusLayout());
    return writer.take();
}

std::vector<std::uint8_t> TargetService::parameterText (MessageReader& reader)
{
    const auto index = (int) reader.read<std::uint32_t>();
    const auto value = reader.read<float>();

    if (target == nullptr || ! juce::isPositiveAndBelow (index, target->getParameters().size()))
        return MessageWriter().addString ({}).take();

    return MessageWriter().addString (withinTextLimit (target->getParameters()[index]->getText (value, (int) maxTextBytes).toStdString())).take();
}

std::vector<std::uint8_t> TargetService::openEditor (MessageReader& reader)
{
    const auto parent = reader.read<std::uint64_t>();
    const auto scale = reader.read<float>();
    // No target, an unreadable request, a zero parent and a target without an editor all end in
    // the same answer, a single 0. The first size goes back here; later ones are told through
    // `onResized`.
    const auto size = target != nullptr && reader.isValid() ? editor.open (*target, parent, scale) : std::nullopt;

    if (! size.has_value())
        return MessageWriter().add ((std::uint8_t) 0).take();

    MessageWriter writer;
    writer.add ((std::uint8_t) 1);
    write (writer, EditorSize { size->getWidth(), size->getHeight() });
    return writer.take();
}

std::vector<std::uint8_t> TargetService::valueForText (MessageReader& reader)
{
    const auto index = (int) reader.read<std::uint32_t>();
    const auto text = juce::String (reader.readString());

    // An unknown index is answered with 0, in the same form as a value found.
    if (target == nullptr || ! juce::isPositiveAndBelow (index, target->getParameters().size()))
        return MessageWriter().add (0.0f).take();

    // Only converts the text: the parameter itself keeps its value.
    return MessageWriter().add (target->getParameters()[index]->getValueForText (text)).take();
}

//==============================================================================
void TargetService::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // In a block, the change goes back with it: the audio thread sends nothing itself.
    if (auto* blocks = playing.load(); blocks != nullptr && blocks->isInBlock())
        return blocks->recordParameterChange (index, value);

    // Our plug-in was told of no more than `maxParameters` parameters, so a change to one beyond
    // them is dropped, as is a negative index.
    if (target == nullptr || ! juce::isPositiveAndBelow (index, juce::jmin (target->getParameters().size(), (int) maxParameters)))
        return;

    MessageWriter writer;
    writer.add ((std::uint32_t) index);
    write (writer, valueOf (*target->getParameters()[index], value));
    tell (MessageType::parameterChanged, writer.take());
}

void TargetService::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Looked for on each call, whatever `details` says, and told ahead of a change of latency or
    // state.
    if (const auto restarts = target != nullptr ? hosting::TargetRestarts::take (*target) : 0; restarts != 0)
        tell (MessageType::restartRequested, MessageWriter().add ((std::int32_t) restarts).take());

    // The flag alone is not enough: with 64 samples told before, a report at 64 sends nothing,
    // while one at 128 stores 128 and sends it.
    if (details.latencyChanged && target != nullptr && target->getLatencySamples() != latencyTold.load())
    {
        latencyTold = target->getLatencySamples();
        tell (MessageType::latencyChanged, MessageWriter().add ((std::int32_t) latencyTold).take());
    }

    // The message has no content, so both flags together still send it once. A change of parameter
    // information alone sends nothing.
    if (details.nonParameterStateChanged || details.programChanged)
        tell (MessageType::stateChanged, {});
}

void TargetService::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    tell (MessageType::gestureBegan, MessageWriter().add ((std::uint32_t) index).take());
}

void TargetService::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    tell (MessageType::gestureEnded, MessageWriter().add ((std::uint32_t) index).take());
}
} // namespace quarn::helper
