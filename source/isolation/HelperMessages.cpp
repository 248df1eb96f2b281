#include "HelperMessages.h"

namespace quarn::isolation
{
namespace
{
// A bus has at most this many channels, a target at most this many buses: what a helper says
// beyond it is no layout.
constexpr std::uint32_t maxChannelsPerBus = 64, maxBuses = 64;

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

    if (count > maxBuses)
        reader.fail();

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

std::vector<std::string> readStrings (MessageReader& reader)
{
    std::vector<std::string> strings (reader.countThatFits (reader.read<std::uint32_t>(), sizeof (std::uint32_t)));

    for (auto& text : strings)
        text = reader.readString();

    return strings;
}
} // namespace

//==============================================================================
void write (MessageWriter& writer, const BusLayout& layout)
{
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
    writer.addString (parameter.id).addString (parameter.name).addString (parameter.label);
    writer.add (parameter.value).add (parameter.defaultValue).add (parameter.numSteps);
    writer.add ((std::uint8_t) parameter.automatable).add ((std::uint8_t) parameter.discrete)
          .add ((std::uint8_t) parameter.boolean).add ((std::uint8_t) parameter.bypass);
    writer.add ((std::uint8_t) parameter.hidden).add ((std::uint8_t) parameter.programChange);
}

ParameterInfo readParameterInfo (MessageReader& reader)
{
    ParameterInfo parameter;
    parameter.id = reader.readString();
    parameter.name = reader.readString();
    parameter.label = reader.readString();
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
    description.name = reader.readString();
    description.acceptsMidi = reader.readBool();
    description.producesMidi = reader.readBool();
    description.hasEditor = reader.readBool();
    description.latencySamples = reader.read<std::int32_t>();
    description.tailSeconds = reader.read<double>();
    description.layout = readBusLayout (reader);
    description.inputBusNames = readStrings (reader);
    description.outputBusNames = readStrings (reader);
    description.parameters.resize (reader.countThatFits (reader.read<std::uint32_t>(), 3 * sizeof (std::uint32_t)));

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

    if (size.width <= 0 || size.height <= 0 || size.width > largest || size.height > largest)
        reader.fail();

    return size;
}
} // namespace quarn::isolation
