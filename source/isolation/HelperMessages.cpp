/*
 * Turns the structs that the host and the helper exchange into payload bytes and back, and holds
 * the size and version rules for what arrives. Each write() and its reader go through the same
 * fields in the same order, and nothing on the wire names them, so the two must change together.
 * Bad input is reported through the state of the MessageReader while the function still returns an
 * object, so a caller checks the reader's validity before using the result. Counts and texts from
 * the peer are held to fixed limits as they are read.
 */
#include "HelperMessages.h"

#include "ControlChannel.h"

namespace quarn::isolation
{
namespace
{
// A bus has at most this many channels, a target at most this many buses: what a helper says
// beyond it is no layout.
constexpr std::uint32_t maxChannelsPerBus = 64, maxBuses = 64;

// Every list goes out behind its own count. A single bus of two channels becomes four 32-bit
// values: 1, 2, then the two types; no buses at all is a lone 0.
void writeBuses (MessageWriter& writer, const std::vector<ChannelTypes>& buses)
{
    writer.add ((std::uint32_t) buses.size());

    for (const auto& bus : buses)
    {
        writer.add ((std::uint32_t) bus.size());

        for (const auto type : bus)
            writer.add (type);
    }
}

std::vector<ChannelTypes> readBuses (MessageReader& reader)
{
    const auto count = reader.read<std::uint32_t>();

    // 64 buses pass and 65 fail. There is no early return: the result is still built, and the
    // caller learns of the refusal from the reader.
    if (count > maxBuses)
        reader.fail();

    // The size given is the least a bus can take: an empty one is still its own four-byte channel
    // count. A larger figure could cut off valid layouts with empty buses.
    std::vector<ChannelTypes> buses (reader.countThatFits (count, sizeof (std::uint32_t)));

    for (auto& bus : buses)
    {
        const auto channels = reader.read<std::uint32_t>();

        if (channels > maxChannelsPerBus)
            reader.fail();

        bus.resize (reader.countThatFits (channels, sizeof (std::int32_t)));

        for (auto& type : bus)
            type = reader.read<std::int32_t>();
    }

    return buses;
}

void writeStrings (MessageWriter& writer, const std::vector<std::string>& strings)
{
    writer.add ((std::uint32_t) strings.size());

    for (const auto& text : strings)
        writer.addString (text);
}

/** A name or text of the target's: longer than any the helper sends is no text. */
std::string readText (MessageReader& reader)
{
    auto text = reader.readString();

    // Exactly maxTextBytes still passes. The writers send texts as they stand, so a sender has to
    // shorten long ones with withinTextLimit() first or the whole message is refused here.
    if (text.size() > maxTextBytes)
        reader.fail();

    return text;
}

std::vector<std::string> readStrings (MessageReader& reader)
{
    const auto count = reader.read<std::uint32_t>();

    // The lists read here are the names of input and output buses, so the limit on buses serves
    // for them too.
    if (count > maxBuses)
        reader.fail();

    std::vector<std::string> strings (reader.countThatFits (count, sizeof (std::uint32_t)));

    for (auto& text : strings)
        text = readText (reader);

    return strings;
}

// One mebibyte, for every type the two functions below do not single out, unknown ones included.
constexpr std::uint32_t smallMessageBytes = 1u << 20;
} // namespace

std::uint32_t maxPayloadFromHelper (std::uint32_t type) noexcept
{
    switch (type)
    {
        // Answers carry answerBit, so this matches 0x80000007; a bare 7, the request's own number,
        // gets the small limit.
        case answerTo (MessageType::getState): return ControlChannel::maxPayloadBytes;
        case answerTo (MessageType::scan):     return 16u << 20; // many plug-ins' descriptions
        case answerTo (MessageType::create):
        case answerTo (MessageType::setState): return 8u << 20;  // every parameter, with its texts
        default:                               return smallMessageBytes;
    }
}

std::uint32_t maxPayloadFromHost (std::uint32_t type) noexcept
{
    // Compared without answerBit, because what the host sends are requests. Its getState request
    // carries no state and stays small.
    return type == (std::uint32_t) MessageType::setState ? ControlChannel::maxPayloadBytes : smallMessageBytes;
}

std::string whyNotOurProtocol (std::uint32_t type, const std::vector<std::uint8_t>& payload)
{
    // The type comes first: in any other message the leading bytes are not a version.
    if (type != (std::uint32_t) MessageType::hello)
        return "it said no hello first";

    MessageReader reader (payload);
    const auto version = reader.read<std::uint32_t>();

    // Has to come before the comparison, or a payload too short for a version would be reported as
    // a wrong version number.
    if (! reader.isValid())
        return "its hello was no hello of ours";

    if (version != protocolVersion)
        return "it speaks protocol " + std::to_string (version) + ", ours is " + std::to_string (protocolVersion);

    return {};
}

std::string withinTextLimit (std::string text)
{
    if (text.size() <= maxTextBytes)
        return text;

    // One past the last byte kept. The text is longer than the limit here, so text[end] can be
    // read.
    auto end = (size_t) maxTextBytes;

    // Continuation bytes have the form 10xxxxxx. If a two-byte character lies at 1023 and 1024,
    // text[1024] is one, so end drops to 1023, where the lead byte stops the loop, and the
    // character goes whole. Where text[1024] begins a character, all 1024 bytes stay.
    while (end > 0 && ((unsigned char) text[end] & 0xc0) == 0x80)
        --end; // not inside a UTF-8 sequence

    text.resize (end);
    return text;
}

//==============================================================================
void write (MessageWriter& writer, const BusLayout& layout)
{
    // Inputs before outputs, with no mark between them: reading them the other way round would
    // succeed and silently exchange the two.
    writeBuses (writer, layout.inputs);
    writeBuses (writer, layout.outputs);
}

BusLayout readBusLayout (MessageReader& reader)
{
    BusLayout layout;
    layout.inputs = readBuses (reader);
    layout.outputs = readBuses (reader);
    return layout;
}

void write (MessageWriter& writer, const ParameterInfo& parameter)
{
    writer.addString (parameter.id).addString (parameter.name).addString (parameter.label).addString (parameter.text);
    writer.add (parameter.value).add (parameter.defaultValue).add (parameter.numSteps);
    // The flags are all one byte, so a changed order on one side would not fail to parse but set
    // the wrong flags.
    writer.add ((std::uint8_t) parameter.automatable).add ((std::uint8_t) parameter.discrete)
          .add ((std::uint8_t) parameter.boolean).add ((std::uint8_t) parameter.bypass);
    writer.add ((std::uint8_t) parameter.hidden).add ((std::uint8_t) parameter.programChange);
}

ParameterInfo readParameterInfo (MessageReader& reader)
{
    ParameterInfo parameter;
    parameter.id = readText (reader);
    parameter.name = readText (reader);
    parameter.label = readText (reader);
    parameter.text = readText (reader);
    parameter.value = reader.read<float>();
    parameter.defaultValue = reader.read<float>();
    parameter.numSteps = reader.read<std::int32_t>();
    parameter.automatable = reader.readBool();
    parameter.discrete = reader.readBool();
    parameter.boolean = reader.readBool();
    parameter.bypass = reader.readBool();
    parameter.hidden = reader.readBool();
    parameter.programChange = reader.readBool();
    return parameter;
}

void write (MessageWriter& writer, const TargetDescription& description)
{
    writer.addString (description.name);
    writer.add ((std::uint8_t) description.acceptsMidi).add ((std::uint8_t) description.producesMidi)
          .add ((std::uint8_t) description.hasEditor);
    // The widths matter as much as the order: the reader takes an int32 and then a double.
    writer.add (description.latencySamples).add (description.tailSeconds);
    write (writer, description.layout);
    writeStrings (writer, description.inputBusNames);
    writeStrings (writer, description.outputBusNames);
    writer.add ((std::uint32_t) description.parameters.size());

    for (const auto& parameter : description.parameters)
        write (writer, parameter);
}

TargetDescription readTargetDescription (MessageReader& reader)
{
    TargetDescription description;
    description.name = readText (reader);
    description.acceptsMidi = reader.readBool();
    description.producesMidi = reader.readBool();
    description.hasEditor = reader.readBool();
    description.latencySamples = reader.read<std::int32_t>();
    description.tailSeconds = reader.read<double>();
    description.layout = readBusLayout (reader);
    description.inputBusNames = readStrings (reader);
    description.outputBusNames = readStrings (reader);
    const auto parameters = reader.read<std::uint32_t>();

    if (parameters > maxParameters)
        reader.fail();

    // A lower bound of 16 bytes for each parameter: its four texts at four bytes each even when
    // empty, with the numbers and flags left out.
    description.parameters.resize (reader.countThatFits (parameters, 4 * sizeof (std::uint32_t)));

    for (auto& parameter : description.parameters)
        parameter = readParameterInfo (reader);

    return description;
}

void write (MessageWriter& writer, const Preparation& preparation)
{
    writer.add (preparation.sampleRate).add (preparation.maximumBlockSize).add ((std::uint8_t) preparation.nonRealtime);
}

Preparation readPreparation (MessageReader& reader)
{
    Preparation preparation;
    preparation.sampleRate = reader.read<double>();
    preparation.maximumBlockSize = reader.read<std::int32_t>();
    preparation.nonRealtime = reader.readBool();
    return preparation;
}

void write (MessageWriter& writer, const Prepared& prepared)
{
    // The reason is written even when blocks flow, so the fields after it need no branch in the
    // reader.
    writer.add ((std::uint8_t) prepared.blocksFlow).addString (prepared.whyNoBlocks)
          .add (prepared.latencySamples).add ((std::uint8_t) prepared.realtime);
}

Prepared readPrepared (MessageReader& reader)
{
    Prepared prepared;
    prepared.blocksFlow = reader.readBool();
    prepared.whyNoBlocks = readText (reader);
    prepared.latencySamples = reader.read<std::int32_t>();
    prepared.realtime = reader.readBool();

    // A latency of 0 is valid; only a negative one is refused.
    if (prepared.latencySamples < 0)
        reader.fail();

    return prepared;
}

void write (MessageWriter& writer, const ParameterValue& value)
{
    writer.add (value.value).addString (value.text);
}

ParameterValue readParameterValue (MessageReader& reader)
{
    ParameterValue value;
    value.value = reader.read<float>();
    value.text = readText (reader);

    // A normalised value: anything else, NaN included, is none.
    if (! (value.value >= 0.0f && value.value <= 1.0f))
        reader.fail();

    return value;
}

void write (MessageWriter& writer, const StateAnswer& answer)
{
    // This flag decides what follows, bytes or text, and readStateAnswer() branches on it. An
    // empty state that was carried thus stays distinct from a failure.
    writer.add ((std::uint8_t) answer.carried);

    if (answer.carried)
        writer.addBytes (answer.state.data(), answer.state.size());
    else
        writer.addString (answer.whyNot);
}

StateAnswer readStateAnswer (MessageReader& reader)
{
    StateAnswer answer;
    answer.carried = reader.readBool();

    if (answer.carried)
        answer.state = reader.readBytes();
    else
        answer.whyNot = readText (reader);

    return answer;
}

void write (MessageWriter& writer, const EditorSize& size)
{
    writer.add (size.width).add (size.height);
}

EditorSize readEditorSize (MessageReader& reader)
{
    // A size the peer cannot mean (none, or beyond any screen) is no size.
    constexpr std::int32_t largest = 16384;
    EditorSize size;
    size.width = reader.read<std::int32_t>();
    size.height = reader.read<std::int32_t>();

    // Each side may be 1 to 16384; one side out of range refuses the pair.
    if (size.width <= 0 || size.height <= 0 || size.width > largest || size.height > largest)
        reader.fail();

    return size;
}
} // namespace quarn::isolation
