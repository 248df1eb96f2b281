/*
 * Checks the wire format of what a helper tells about its target, by writing values into a payload
 * and reading them back. A whole description must come back equal, while cut, overlong or
 * oversized ones must leave the reader invalid. Readers return a value even then, so the tests ask
 * the reader whether it counts and check that a refused list did not grow to the size claimed. The
 * hello check and the cutting of long texts are tested on their own.
 */
#include "isolation/HelperMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using namespace quarn::isolation;

// Values differ from one another where they can, so that two fields swapped in reading would show:
// latency 64, tail 1.5, and output buses of two channels and one. The refusal tests start from
// this same description, which is valid as it stands.
TargetDescription aDescription()
{
    TargetDescription description;
    description.name = "Test Effect";
    description.acceptsMidi = true;
    description.hasEditor = true;
    description.latencySamples = 64;
    description.tailSeconds = 1.5;
    description.layout.inputs = { { 1, 2 } };
    description.layout.outputs = { { 1, 2 }, { 3 } };
    description.inputBusNames = { "Input" };
    description.outputBusNames = { "Main", "Aux" };

    ParameterInfo gain;
    gain.id = "gain";
    gain.name = "Gain";
    gain.label = "dB";
    gain.value = 0.25f;
    gain.defaultValue = 0.5f;
    gain.numSteps = 11;
    gain.discrete = true;

    ParameterInfo bypass;
    bypass.id = "bypass";
    bypass.name = "Bypass";
    bypass.boolean = true;
    bypass.bypass = true;
    bypass.automatable = false;

    // Another framework's MIDI controller, and a program change: a DAW lists neither.
    ParameterInfo controller;
    controller.id = "1000";
    controller.name = "MIDI Ch. 1 CC 0";
    controller.hidden = true;

    ParameterInfo program;
    program.id = "100";
    program.name = "Program";
    program.numSteps = 4;
    program.programChange = true;

    description.parameters = { gain, bypass, controller, program };
    return description;
}

std::vector<std::uint8_t> written (const TargetDescription& description)
{
    MessageWriter writer;
    write (writer, description);
    return writer.take();
}

TEST (HelperMessages, ATargetDescriptionComesThroughWhole)
{
    const auto sent = aDescription();
    const auto payload = written (sent);
    MessageReader reader (payload);
    const auto received = readTargetDescription (reader);

    // Stops here if reading failed, since the fields of a refused description mean nothing.
    ASSERT_TRUE (reader.isValid());
    EXPECT_EQ (received.name, sent.name);
    EXPECT_EQ (received.acceptsMidi, sent.acceptsMidi);
    EXPECT_EQ (received.producesMidi, sent.producesMidi);
    EXPECT_EQ (received.hasEditor, sent.hasEditor);
    EXPECT_EQ (received.latencySamples, sent.latencySamples);
    EXPECT_EQ (received.tailSeconds, sent.tailSeconds);
    EXPECT_TRUE (received.layout == sent.layout);
    EXPECT_EQ (received.outputBusNames, sent.outputBusNames);
    ASSERT_EQ (received.parameters.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        const auto& a = received.parameters[i];
        const auto& b = sent.parameters[i];
        EXPECT_EQ (std::tie (a.id, a.name, a.label, a.value, a.defaultValue, a.numSteps, a.automatable, a.discrete, a.boolean, a.bypass,
                             a.hidden, a.programChange),
                   std::tie (b.id, b.name, b.label, b.value, b.defaultValue, b.numSteps, b.automatable, b.discrete, b.boolean, b.bypass,
                             b.hidden, b.programChange));
    }
}

TEST (HelperMessages, AnyCutOrOverlongDescriptionIsRefused)
{
    const auto whole = written (aDescription());

    // Runs from no bytes at all to one byte short. No shorter beginning may pass for a whole
    // description, wherever the cut falls: in a count, a text or a number.
    for (size_t size = 0; size < whole.size(); ++size)
    {
        const std::vector<std::uint8_t> cut (whole.begin(), whole.begin() + (std::ptrdiff_t) size);
        MessageReader reader (cut);
        readTargetDescription (reader);
        EXPECT_FALSE (reader.isValid()) << "cut to " << size << " bytes";
    }

    auto overlong = whole;
    overlong.push_back (0);
    MessageReader reader (overlong);
    readTargetDescription (reader);
    EXPECT_FALSE (reader.isValid()) << "a byte left over";
}

TEST (HelperMessages, CountsBeyondWhatCanFollowAreRefusedBeforeAnythingIsMadeForThem)
{
    // The two numbers that open the payload: how many input buses there are, and how many channels
    // the first of them has.
    struct Case { const char* what; std::uint32_t buses, channels; };

    const Case cases[] = {
        { "more buses than bytes", 0xffffffffu, 1 },
        { "more buses than a target has", 65, 1 },
        { "more channels than a bus has", 1, 65 },
        { "more channels than bytes", 1, 0x7fffffffu },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MessageWriter writer;
        writer.add (c.buses).add (c.channels);

        // Seventy values follow, so a bus of 65 channels does find its bytes, while 0x7fffffff
        // channels of four bytes would need almost 8 GiB.
        for (std::uint32_t i = 0; i < 70; ++i)
            writer.add ((std::int32_t) 1);

        writer.add ((std::uint32_t) 0); // no output buses
        const auto payload = writer.take();
        MessageReader reader (payload);
        const auto layout = readBusLayout (reader);
        EXPECT_FALSE (reader.isValid());
        // A loose bound, but far below the 4294967295 buses claimed in the first case: the list
        // must not be sized from the count alone.
        EXPECT_LE (layout.inputs.size(), 70u);
    }
}
TEST (HelperMessages, ATargetCannotBeDescribedWithMoreThanAnyTargetHas)
{
    // What a corrupt or astray helper could send, each bounded before anything is made of it.
    struct Case
    {
        const char* what;
        // Spoils one thing in a valid description, so that nothing else can be the reason for the
        // refusal.
        std::function<void (TargetDescription&)> change;
    };

    // Each size is just one above its limit, for instance 65 names where 64 buses are the most.
    const Case cases[] = {
        { "more parameters than are relayed", [] (TargetDescription& d) { d.parameters.resize (maxParameters + 1); } },
        { "a name longer than any text", [] (TargetDescription& d) { d.name.assign (maxTextBytes + 1, 'x'); } },
        { "a parameter text longer than any", [] (TargetDescription& d) { d.parameters[0].text.assign (maxTextBytes + 1, 'x'); } },
        { "more bus names than buses", [] (TargetDescription& d) { d.outputBusNames.resize (65); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto description = aDescription();
        c.change (description);
        const auto payload = written (description);
        MessageReader reader (payload);
        const auto received = readTargetDescription (reader);
        EXPECT_FALSE (reader.isValid());
        EXPECT_LE (received.parameters.size(), (size_t) maxParameters);
    }
}

TEST (HelperMessages, AValueThatIsNoNormalisedValueIsNone)
{
    // NaN needs a case of its own: it compares false with everything, so a test for below 0 or
    // above 1 would let it through.
    for (const auto value : { -0.1f, 1.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        MessageWriter writer;
        write (writer, ParameterValue { value, "text" });
        const auto payload = writer.take();
        MessageReader reader (payload);
        readParameterValue (reader);
        EXPECT_FALSE (reader.isValid()) << value;
    }
}

TEST (HelperMessages, OnlyAHelloOfOurProtocolIsAHelperOfOurs)
{
    // A hello's payload is the protocol version and nothing else.
    const auto hello = [] (std::uint32_t version) { return MessageWriter().add (version).take(); };

    EXPECT_EQ (whyNotOurProtocol ((std::uint32_t) MessageType::hello, hello (protocolVersion)), "");
    EXPECT_EQ (whyNotOurProtocol ((std::uint32_t) MessageType::hello, hello (protocolVersion + 1)),
               "it speaks protocol " + std::to_string (protocolVersion + 1) + ", ours is " + std::to_string (protocolVersion));
    // The payload holds the right version here, so it is the message type alone that refuses it;
    // an empty payload under the right type gets yet another reason.
    EXPECT_EQ (whyNotOurProtocol (answerTo (MessageType::scan), hello (protocolVersion)), "it said no hello first")
        << "a helper of an older build answers without saying hello";
    EXPECT_EQ (whyNotOurProtocol ((std::uint32_t) MessageType::hello, {}), "its hello was no hello of ours");
}

TEST (HelperMessages, ATextIsCutToItsLimitNeverInsideACharacter)
{
    // The text is maxTextBytes + 3 bytes long. A cut right at the limit would keep the first byte
    // of a two-byte character, so that byte goes too and maxTextBytes - 1 remain.
    std::string text (maxTextBytes - 1, 'x');
    text += "\xc3\xa9\xc3\xa9"; // two two-byte characters, the first across the limit
    const auto cut = withinTextLimit (text);
    EXPECT_EQ (cut.size(), (size_t) maxTextBytes - 1);
    EXPECT_EQ (withinTextLimit ("short"), "short");
}
} // namespace
