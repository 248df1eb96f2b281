// The test plug-ins stand in for every plug-in the host tests load, so what their config asks
// for must reach a host unchanged. These tests load configured copies exactly as a host does.

#include "support/MessagePump.h"
#include "support/TargetState.h"
#include "support/LoadedTarget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using testkit::BuiltTarget;
using testkit::LoadedTarget;

constexpr auto sampleRate = 48000.0;
// The MIDI and note tests depend on this size: their events at 140 and 200 fall in the second
// block and those from 300 on in the third, so block boundaries get crossed.
constexpr auto blockSize = 128;

/** Every table case has a label: it names the test and is what gtest prints for the case. */
template <typename Case>
std::string labelOf (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}

// The comma in the return type yields the stream's type but needs `label` to exist, so this
// overload drops out for types without one instead of catching whatever is printed.
template <typename Case>
auto operator<< (std::ostream& stream, const Case& tableCase) -> decltype (tableCase.label, stream)
{
    return stream << tableCase.label;
}


/** "Input:2 Sidechain:1": a bus list as the host sees it. */
std::string describeBuses (const juce::AudioProcessor& processor, bool isInput)
{
    juce::StringArray buses;

    // A processor without buses in this direction gives an empty string, which is what the default
    // instrument's inputs are compared with.
    for (auto i = 0; i < processor.getBusCount (isInput); ++i)
        if (auto* bus = processor.getBus (isInput, i))
            buses.add (bus->getName() + ":" + juce::String (bus->getLastEnabledLayout().size()));

    return buses.joinIntoString (" ").toStdString();
}

// Each number is the channel count of one bus, main bus first: { 2, 1 } becomes a stereo main bus
// and a mono second one, and an empty list means no buses.
juce::AudioProcessor::BusesLayout layoutOf (const std::vector<int>& inputs, const std::vector<int>& outputs)
{
    juce::AudioProcessor::BusesLayout layout;

    for (auto channels : inputs)
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));

    for (auto channels : outputs)
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));

    return layout;
}

// Positions in a MidiBuffer count from the start of its block. Adding blockStart makes them count
// from the start of the run: position 12 in the block that starts at 128 is reported as @140.
std::vector<std::string> describeMidi (const juce::MidiBuffer& midi, int blockStart)
{
    std::vector<std::string> events;

    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        // JUCE counts a note-on of velocity 0 as a note-off here, so such a message is described
        // as "off".
        const auto kind = message.isNoteOn() ? "on " : (message.isNoteOff() ? "off " : "other ");
        events.push_back (kind + std::to_string (message.getNoteNumber()) + " @" + std::to_string (blockStart + metadata.samplePosition));
    }

    return events;
}

//==============================================================================
struct DescriptionCase
{
    const char* label;
    BuiltTarget target;
    // Name given to the loaded copy of the bundle. The case that sets it still expects the built
    // plug-in name, which shows that the name does not follow the file.
    const char* bundleName;
    const char* name;
    bool isInstrument;
    const char* category;
};

// Holds no state, like the other fixtures here; it gives the table a suite of its own and passes
// in the case.
class TestTargetDescription : public ::testing::TestWithParam<DescriptionCase>
{
};

TEST_P (TestTargetDescription, HostSeesWhatTheBuildDeclares)
{
    const auto& expected = GetParam();
    const LoadedTarget loaded (expected.target, {}, expected.bundleName);
    ASSERT_LOADED (loaded);

    const auto& description = loaded.hosted.description;
    EXPECT_EQ (description.name, expected.name);
    EXPECT_EQ (description.manufacturerName, "Testkit");
    EXPECT_EQ (description.isInstrument, expected.isInstrument);
    EXPECT_EQ (description.category, expected.category);
    // Compared as files, so the description must point at the copy made for this test and not at
    // the bundle it was copied from.
    EXPECT_EQ (juce::File (description.fileOrIdentifier), loaded.bundle.getBundle());
    // The instrument must both take and give MIDI, the effect neither.
    EXPECT_EQ (loaded.plugin().acceptsMidi(), expected.isInstrument);
    EXPECT_EQ (loaded.plugin().producesMidi(), expected.isInstrument);
}

INSTANTIATE_TEST_SUITE_P (Builds,
                          TestTargetDescription,
                          ::testing::Values (DescriptionCase { "Effect", BuiltTarget::effect, "", "Test Effect", false, "Fx" },
                                             DescriptionCase { "Instrument", BuiltTarget::instrument, "", "Test Instrument", true, "Instrument" },
                                             DescriptionCase { "RenamedBundle", BuiltTarget::instrument, "MySynth", "Test Instrument", true, "Instrument" }),
                          labelOf<DescriptionCase>);

//==============================================================================
/** The framework's VST3 wrapper publishes a parameter under a hash of its string id. */
juce::String vst3IdOf (const juce::String& parameterId)
{
    // The mask clears the top bit and so keeps ids within 31 bits. "gain" hashes to 3165055, which
    // the mask leaves alone; a hash from 0x80000000 up loses that bit.
    return juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu);
}

TEST (TestTarget, ConfiguredParametersAndBypassReachTheHost)
{
    const LoadedTarget loaded (BuiltTarget::effect, R"(
        <testtarget>
          <parameter id="gain" name="Gain" default="0.25" automatable="true"/>
          <parameter id="mode" name="Mode" default="0.75" automatable="false"/>
          <bypass id="power" name="Power Off"/>
        </testtarget>)");
    ASSERT_LOADED (loaded);

    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        bool automatable;
    };

    // In the order of the config, because one index picks both the expectation and the parameter.
    // The two rows differ in each value, so mixed-up parameters would show.
    const Expected expected[] = { { "gain", "Gain", 0.25f, true }, { "mode", "Mode", 0.75f, false } };
    const auto& parameters = loaded.plugin().getParameters();
    // Two parameters and the configured bypass. A further bypass added by the wrapper would make
    // this four.
    ASSERT_EQ (parameters.size(), 3);

    for (auto i = 0; i < 2; ++i)
    {
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), vst3IdOf (expected[i].id));
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), expected[i].defaultValue);
        // A fresh instance must also stand at its default, not merely report it.
        EXPECT_FLOAT_EQ (parameter->getValue(), expected[i].defaultValue);
        EXPECT_EQ (parameter->isAutomatable(), expected[i].automatable);
    }

    auto* bypass = loaded.plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // The host's bypass has to be the configured one, which comes after the ordinary parameters.
    EXPECT_EQ (bypass, parameters[2]);
    EXPECT_EQ (bypass->getName (100), "Power Off");
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass)->getParameterID(), vst3IdOf ("power"));
}

//==============================================================================
struct TimingCase
{
    const char* label;
    const char* config;
    int latencySamples;
    double tailSeconds;
};

class TestTargetTiming : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P (TestTargetTiming, LatencyAndTailReachTheHost)
{
    const LoadedTarget loaded (BuiltTarget::effect, GetParam().config);
    ASSERT_LOADED (loaded);

    // The latency is read once the plug-in has been prepared, as in the test of the rewritten
    // config below.
    loaded.plugin().prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (loaded.plugin().getLatencySamples(), GetParam().latencySamples);
    EXPECT_DOUBLE_EQ (loaded.plugin().getTailLengthSeconds(), GetParam().tailSeconds);
}

INSTANTIATE_TEST_SUITE_P (Configs,
                          TestTargetTiming,
                          ::testing::Values (TimingCase { "Defaults", "", 0, 0.0 },
                                             TimingCase { "Configured", R"(<testtarget latency="123" tail="1.5"/>)", 123, 1.5 }),
                          labelOf<TimingCase>);

//==============================================================================
struct LayoutRequest
{
    // Channel counts, one number for each bus, as layoutOf takes them.
    std::vector<int> inputs, outputs;
    // Decides two checks: what setBusesLayout returns, and whether the requested or the previous
    // layout is in place afterwards.
    bool accepted;
};

struct BusCase
{
    const char* label;
    BuiltTarget target;
    const char* config;
    // Written the way describeBuses prints them, for the layout the instance has right after
    // loading.
    std::string offeredInputs, offeredOutputs;
    // Tried in order on one instance, so a request starts from the layout the one before it left.
    std::vector<LayoutRequest> requests;
};

class TestTargetBuses : public ::testing::TestWithParam<BusCase>
{
};

TEST_P (TestTargetBuses, OffersAndAcceptsTheConfiguredLayouts)
{
    const auto& busCase = GetParam();
    const LoadedTarget loaded (busCase.target, busCase.config);
    ASSERT_LOADED (loaded);

    auto& plugin = loaded.plugin();
    EXPECT_EQ (describeBuses (plugin, true), busCase.offeredInputs);
    EXPECT_EQ (describeBuses (plugin, false), busCase.offeredOutputs);

    for (const auto& request : busCase.requests)
    {
        // Kept for the refusals: a refused request must leave the plug-in as it was, not half
        // changed.
        const auto before = plugin.getBusesLayout();
        const auto requested = layoutOf (request.inputs, request.outputs);

        // The message shows the output buses in place after the attempt.
        EXPECT_EQ (plugin.setBusesLayout (requested), request.accepted) << describeBuses (plugin, false);
        EXPECT_TRUE (plugin.getBusesLayout() == (request.accepted ? requested : before));
    }
}

// "InstrumentEightOut" starts with 8 outputs, goes to 2, refuses 4 and so stays at 2, then returns
// to 8. In "EffectSidechain" the first request fails on its mono sidechain, where the config has 2
// channels, and the last on an output of 2, which is not in the accepted list. "AcceptNothing"
// refuses a mono output although its list names 1, so acceptNothing overrides the list.
INSTANTIATE_TEST_SUITE_P (
    Configs,
    TestTargetBuses,
    ::testing::Values (
        BusCase { "EffectDefault", BuiltTarget::effect, "", "Input:2", "Output:2", { { { 2 }, { 1 }, false }, { { 1 }, { 2 }, false } } },
        BusCase { "InstrumentDefault", BuiltTarget::instrument, "", "", "Output:2", { { {}, { 4 }, false } } },
        BusCase { "InstrumentEightOut",
                  BuiltTarget::instrument,
                  R"(<testtarget mainInput="2" sidechain="1" mainOutput="8" acceptMainOutput="2 8"/>)",
                  "Input:2 Sidechain:1",
                  "Output:8",
                  { { { 2, 1 }, { 2 }, true }, { { 2, 1 }, { 4 }, false }, { { 2, 1 }, { 8 }, true } } },
        BusCase { "EffectSidechain",
                  BuiltTarget::effect,
                  R"(<testtarget sidechain="2" mainOutput="4" acceptMainInput="1 2" acceptMainOutput="4"/>)",
                  "Input:2 Sidechain:2",
                  "Output:4",
                  { { { 2, 1 }, { 4 }, false }, { { 1, 2 }, { 4 }, true }, { { 1, 2 }, { 2 }, false } } },
        BusCase { "AcceptNothing",
                  BuiltTarget::effect,
                  R"(<testtarget acceptMainOutput="1 2" acceptNothing="true"/>)",
                  "Input:2",
                  "Output:2",
                  { { { 2 }, { 1 }, false }, { { 1 }, { 2 }, false } } }),
    labelOf<BusCase>);

//==============================================================================
struct AudioCase
{
    const char* label;
    BuiltTarget target;
    const char* config;
    bool bypassed;
    // One level for each channel, counted through the buses in order: a mono input with a mono
    // sidechain gives two input levels. The sizes are also the channel counts the plug-in must
    // report.
    std::vector<float> inputLevels, expectedOutputLevels;
};

class TestTargetAudio : public ::testing::TestWithParam<AudioCase>
{
};

TEST_P (TestTargetAudio, ProducesTheConfiguredAudio)
{
    const auto& audioCase = GetParam();
    const LoadedTarget loaded (audioCase.target, audioCase.config);
    ASSERT_LOADED (loaded);

    auto& plugin = loaded.plugin();

    // Set ahead of the first block. "BypassPasses" configures a constant level but expects its
    // input back, so it fails if the bypass does not get through.
    if (audioCase.bypassed)
        plugin.getBypassParameter()->setValue (1.0f);

    plugin.prepareToPlay (sampleRate, blockSize);
    // Asserted, because the loops below use these sizes to index the buffer's channels.
    ASSERT_EQ (plugin.getTotalNumInputChannels(), (int) audioCase.inputLevels.size());
    ASSERT_EQ (plugin.getTotalNumOutputChannels(), (int) audioCase.expectedOutputLevels.size());

    // Input and output share the buffer, so it needs the larger count: the instrument with 0
    // inputs and 4 outputs gets 4 channels.
    juce::AudioBuffer<float> buffer (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;

    // Parameter changes reach the plug-in with the next block, so only the last block counts.
    for (auto block = 0; block < 3; ++block)
    {
        // The plug-in writes its output over its input, so the levels are laid down afresh for
        // each block; otherwise the next block would be fed the last one's output.
        buffer.clear();

        for (auto channel = 0; channel < (int) audioCase.inputLevels.size(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), audioCase.inputLevels[(size_t) channel], blockSize);

        plugin.processBlock (buffer, midi);
    }

    for (auto channel = 0; channel < (int) audioCase.expectedOutputLevels.size(); ++channel)
    {
        // When lowest and highest sample both equal the level, the whole block is constant at it.
        const auto range = buffer.findMinMax (channel, 0, blockSize);
        EXPECT_FLOAT_EQ (range.getStart(), audioCase.expectedOutputLevels[(size_t) channel]) << "channel " << channel;
        EXPECT_FLOAT_EQ (range.getEnd(), audioCase.expectedOutputLevels[(size_t) channel]) << "channel " << channel;
    }

    plugin.releaseResources();
}

// In "PassDropsSidechain" the sidechain's 0.7 arrives in the channel that becomes the second
// output, so expecting 0 there proves that it is cleared and not left to leak out.
// "ParameterLevel" puts another parameter first, so the level must be found by id and not by
// position. The instrument case gives no dcLevel and thereby pins the default of 0.5. Where two
// inputs are passed through they differ in sign as well as size, so swapped channels would show.
INSTANTIATE_TEST_SUITE_P (
    Configs,
    TestTargetAudio,
    ::testing::Values (
        AudioCase { "Pass", BuiltTarget::effect, "", false, { 0.3f, -0.2f }, { 0.3f, -0.2f } },
        AudioCase { "Dc", BuiltTarget::effect, R"(<testtarget audio="dc" dcLevel="0.25"/>)", false, { 0.3f, -0.2f }, { 0.25f, 0.25f } },
        AudioCase { "Silence", BuiltTarget::effect, R"(<testtarget audio="silence"/>)", false, { 0.3f, -0.2f }, { 0.0f, 0.0f } },
        AudioCase { "PassDropsSidechain", BuiltTarget::effect, R"(<testtarget mainInput="1" sidechain="1" mainOutput="2"/>)", false, { 0.3f, 0.7f }, { 0.3f, 0.0f } },
        AudioCase { "BypassPasses", BuiltTarget::effect, R"(<testtarget audio="dc"><bypass/></testtarget>)", true, { 0.3f, -0.2f }, { 0.3f, -0.2f } },
        AudioCase { "ParameterLevel",
                    BuiltTarget::effect,
                    R"(<testtarget audio="parameter" levelParameter="level"><parameter id="other"/><parameter id="level" default="0.75"/></testtarget>)",
                    false,
                    { 0.3f, -0.2f },
                    { 0.75f, 0.75f } },
        AudioCase { "InstrumentDcOnFourOutputs", BuiltTarget::instrument, R"(<testtarget audio="dc" mainOutput="4"/>)", false, {}, { 0.5f, 0.5f, 0.5f, 0.5f } }),
    labelOf<AudioCase>);

//==============================================================================
struct MidiCase
{
    const char* label;
    const char* config;
    // The number is the sample counted from the start of the run; the test turns it into a
    // position within a block.
    std::vector<std::pair<int, juce::MidiMessage>> input;
    std::vector<std::string> expectedOutput;
};

class TestTargetMidi : public ::testing::TestWithParam<MidiCase>
{
};

TEST_P (TestTargetMidi, EmitsTheConfiguredMidi)
{
    const auto& midiCase = GetParam();
    const LoadedTarget loaded (BuiltTarget::instrument, midiCase.config);
    ASSERT_LOADED (loaded);

    auto& plugin = loaded.plugin();
    plugin.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), blockSize);
    std::vector<std::string> output;

    // Three blocks cover samples 0 to 383, past the last note event at 300.
    for (auto blockStart = 0; blockStart < 3 * blockSize; blockStart += blockSize)
    {
        // Made anew for each block, because the plug-in leaves its output in it; a buffer kept on
        // would feed that back as input.
        juce::MidiBuffer midi;

        // The range is half open, so an event on a boundary goes into one block and not two:
        // sample 128 would be position 0 of the second. Sample 140 becomes position 12 there.
        for (const auto& [sample, message] : midiCase.input)
            if (sample >= blockStart && sample < blockStart + blockSize)
                midi.addEvent (message, sample - blockStart);

        plugin.processBlock (buffer, midi);
        // What is left in the buffer counts as output. The case "None" therefore also checks that
        // the incoming notes are taken out.
        const auto events = describeMidi (midi, blockStart);
        output.insert (output.end(), events.begin(), events.end());
    }

    EXPECT_EQ (output, midiCase.expectedOutput);
    plugin.releaseResources();
}

// Note 60 sounds from 10 to 200 and note 64 from 140 to 300, so they overlap between 140 and 200.
// The expectations of both the MIDI and the notes tests are worked out from these positions.
const std::vector<std::pair<int, juce::MidiMessage>> someNotes {
    { 10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
    { 140, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
    { 200, juce::MidiMessage::noteOff (1, 60) },
    { 300, juce::MidiMessage::noteOff (1, 64) },
};

// The arpeggio steps at 0, 100, 200 and 300, alternating 60 and 62, and does not wait for the
// first input note at 10. At a step the old note's off comes before the new note's on. The note
// begun at 300 would end at 400, after the 384 samples of the run, so its off is missing from the
// list.
INSTANTIATE_TEST_SUITE_P (
    Configs,
    TestTargetMidi,
    ::testing::Values (
        MidiCase { "None", "", someNotes, {} },
        MidiCase { "Echo", R"(<testtarget midiOut="echo"/>)", someNotes, { "on 60 @10", "on 64 @140", "off 60 @200", "off 64 @300" } },
        MidiCase { "Arpeggio",
                   R"(<testtarget midiOut="arpeggio" arpeggioPeriod="100" arpeggioNotes="60 62"/>)",
                   someNotes,
                   { "on 60 @0", "off 60 @100", "on 62 @100", "off 62 @200", "on 60 @200", "off 60 @300", "on 62 @300" } }),
    labelOf<MidiCase>);

//==============================================================================
struct NotesCase
{
    const char* label;
    const char* config;
    // The level expected on both output channels while at least one note is down.
    float heldLevel;
};

class TestTargetNotes : public ::testing::TestWithParam<NotesCase>
{
};

/** "0.25 @10": each change of a channel's level and the sample it happens at. */
std::vector<std::string> describeLevelChanges (const std::vector<float>& samples)
{
    std::vector<std::string> changes;

    // Sample 0 counts as a change, so a non-empty channel lists its starting level first. Exact
    // comparison is intended: a level that wobbles at all adds entries and fails the test.
    for (size_t i = 0; i < samples.size(); ++i)
        if (i == 0 || samples[i] != samples[i - 1])
            changes.push_back (juce::String (samples[i]).toStdString() + " @" + std::to_string (i));

    return changes;
}

TEST_P (TestTargetNotes, SoundsWhileANoteIsHeld)
{
    const auto& notesCase = GetParam();
    const LoadedTarget loaded (BuiltTarget::instrument, notesCase.config);
    ASSERT_LOADED (loaded);

    auto& plugin = loaded.plugin();
    plugin.prepareToPlay (sampleRate, blockSize);
    // Asserted, since the buffer and the loops below are fixed at two channels.
    ASSERT_EQ (plugin.getTotalNumOutputChannels(), 2);

    // Two overlapping notes, then one that a note-on of velocity 0 ends, across block boundaries.
    auto input = someNotes;
    // On another MIDI channel than the notes before it, and starting after a gap, so the sound has
    // to come back from silence.
    input.push_back ({ 330, juce::MidiMessage::noteOn (2, 67, (juce::uint8) 100) });
    input.push_back ({ 360, juce::MidiMessage::noteOn (2, 67, (juce::uint8) 0) });

    juce::AudioBuffer<float> buffer (2, blockSize);
    // Blocks are appended channel by channel, so an index in here is a sample of the whole run.
    std::vector<std::vector<float>> output (2);

    for (auto blockStart = 0; blockStart < 3 * blockSize; blockStart += blockSize)
    {
        juce::MidiBuffer midi;

        for (const auto& [sample, message] : input)
            if (sample >= blockStart && sample < blockStart + blockSize)
                midi.addEvent (message, sample - blockStart);

        // Wipes the last block's sound, which could otherwise pass for a note that is still held.
        buffer.clear();
        plugin.processBlock (buffer, midi);

        for (auto channel = 0; channel < 2; ++channel)
            output[(size_t) channel].insert (output[(size_t) channel].end(), buffer.getReadPointer (channel), buffer.getReadPointer (channel) + blockSize);
    }

    const auto held = juce::String (notesCase.heldLevel).toStdString();
    // Sound starts at 10 and must not stop at 200, where note 60 ends, because 64 is still down;
    // it stops at 300. The third note then sounds from 330 to 360. A change that is late by one
    // sample, or moved to a block's edge, fails.
    const std::vector<std::string> expected { "0 @0", held + " @10", "0 @300", held + " @330", "0 @360" };

    for (const auto& channel : output)
        EXPECT_EQ (describeLevelChanges (channel), expected);

    plugin.releaseResources();
}

// Both configs set dcLevel to 0.25. With a parameter present its value of 0.75 is expected
// instead, so the parameter wins over dcLevel.
INSTANTIATE_TEST_SUITE_P (
    Configs,
    TestTargetNotes,
    ::testing::Values (NotesCase { "DcLevel", R"(<testtarget audio="notes" dcLevel="0.25"/>)", 0.25f },
                       NotesCase { "LevelParameter", R"(<testtarget audio="notes" dcLevel="0.25"><parameter id="gain" default="0.75"/></testtarget>)", 0.75f }),
    labelOf<NotesCase>);

//==============================================================================
TEST (TestTarget, HasNoEditorUnlessConfigured)
{
    // An empty config must give neither a claim to have an editor nor an editor object.
    const LoadedTarget loaded (BuiltTarget::effect, "");
    ASSERT_LOADED (loaded);

    EXPECT_FALSE (loaded.plugin().hasEditor());
    EXPECT_EQ (loaded.plugin().createEditorIfNeeded(), nullptr);
}

struct EditorCase
{
    const char* label;
    const char* config;
    int width, height;
    // The size to arrive at after opening; a case without a resize repeats the opening size.
    int finalWidth, finalHeight;
};

class TestTargetEditorSize : public ::testing::TestWithParam<EditorCase>
{
};

TEST_P (TestTargetEditorSize, OpensAtTheConfiguredSize)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "an editor needs an X display";

    const auto& editorCase = GetParam();
    const LoadedTarget loaded (BuiltTarget::instrument, editorCase.config);
    ASSERT_LOADED (loaded);
    ASSERT_TRUE (loaded.plugin().hasEditor());

    // The caller owns the editor. It is declared after `loaded`, so it goes before the plug-in
    // even when an assertion leaves the test early.
    std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.plugin().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Read before this test dispatches messages, so a resize that waits for a timer cannot have
    // happened yet.
    EXPECT_EQ (editor->getWidth(), editorCase.width);
    EXPECT_EQ (editor->getHeight(), editorCase.height);

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    // The timer and the host's reaction to it need the message loop, which runs in here. The limit
    // of 5000 ms leaves room beyond the configured 1000; a case without a resize meets the
    // condition from the start.
    const auto reachedFinalSize = testkit::pumpUntil ([&]
                                                      { return editor->getWidth() == editorCase.finalWidth && editor->getHeight() == editorCase.finalHeight; },
                                                      5000);
    EXPECT_TRUE (reachedFinalSize);
    // Repeats the condition so that a failure prints the size actually reached.
    EXPECT_EQ (editor->getWidth(), editorCase.finalWidth);
    EXPECT_EQ (editor->getHeight(), editorCase.finalHeight);

    // The plug-in's view goes away while its window is still on the desktop, as in a host.
    editor.reset();
}

// The editor's resize timer starts when it is made: the resize comes a whole second later, so the
// opening size is still there to be checked on a machine slowed by a sanitizer.
INSTANTIATE_TEST_SUITE_P (
    Configs,
    TestTargetEditorSize,
    ::testing::Values (EditorCase { "Fixed", R"(<testtarget editorSize="300x200"/>)", 300, 200, 300, 200 },
                       EditorCase { "ResizesOnce", R"(<testtarget editorSize="300x200" resizeTo="420x260" resizeAfterMs="1000"/>)", 300, 200, 420, 260 }),
    labelOf<EditorCase>);

//==============================================================================
juce::String stateTextOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    // A host state that holds no target state gives a marker text, which matches neither text the
    // test expects.
    const auto xml = testkit::targetStateInHostState (state);
    return xml != nullptr ? xml->getStringAttribute ("text") : "<no state>";
}

TEST (TestTarget, StateCarriesParametersAndTextToAnotherInstance)
{
    // The two configs differ in their text alone, so a text that moves across must have travelled
    // in the state.
    const LoadedTarget source (BuiltTarget::instrument, R"(<testtarget text="saved text"><parameter id="gain" default="0.25"/></testtarget>)");
    const LoadedTarget destination (BuiltTarget::instrument, R"(<testtarget text="fresh text"><parameter id="gain" default="0.25"/></testtarget>)");
    ASSERT_LOADED (source);
    ASSERT_LOADED (destination);

    // Moves the value off its default of 0.25. No block runs before the save, so the state has to
    // include a change that no processing has followed.
    source.plugin().getParameters()[0]->setValue (0.8f);
    juce::MemoryBlock state;
    source.plugin().getStateInformation (state);

    // Confirms the starting point: without it, a destination that had the saved text from the
    // beginning would pass.
    EXPECT_EQ (stateTextOf (destination.plugin()), "fresh text");
    destination.plugin().setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (stateTextOf (destination.plugin()), "saved text");
    EXPECT_FLOAT_EQ (destination.plugin().getParameters()[0]->getValue(), 0.8f);
}

TEST (TestTarget, RewrittenConfigShowsInTheNextInstanceOnly)
{
    // Declared first, so that the folder outlives the bundle and the instances loaded from it.
    testkit::TemporaryFolder folder;
    testkit::TestBundle bundle (BuiltTarget::effect, folder.getFolder(), R"(<testtarget latency="10"><parameter id="alpha" name="Alpha"/></testtarget>)");

    const auto first = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockSize);
    ASSERT_NE (first.instance, nullptr) << first.error;

    // Both times are taken before the rewrite. Afterwards the binary must look newer as well as
    // the config, although new text is given for the config alone.
    const auto configTime = bundle.getConfigFile().getLastModificationTime();
    const auto binaryTime = bundle.getBinary().getLastModificationTime();
    bundle.rewriteConfig (R"(<testtarget latency="20"><parameter id="beta" name="Beta"/></testtarget>)");
    EXPECT_GT (bundle.getConfigFile().getLastModificationTime(), configTime);
    EXPECT_GT (bundle.getBinary().getLastModificationTime(), binaryTime);

    // Loaded from the same path while the first instance is still alive, so the two share a bundle
    // but must not share a config.
    const auto second = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockSize);
    ASSERT_NE (second.instance, nullptr) << second.error;

    // The first instance is prepared after the rewrite. That it still reports 10 and "Alpha" shows
    // that it keeps the config it was made with and does not read the file again.
    first.instance->prepareToPlay (sampleRate, blockSize);
    second.instance->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (first.instance->getLatencySamples(), 10);
    EXPECT_EQ (first.instance->getParameters()[0]->getName (100), "Alpha");
    EXPECT_EQ (second.instance->getLatencySamples(), 20);
    EXPECT_EQ (second.instance->getParameters()[0]->getName (100), "Beta");
}
} // namespace
