/*
 * Exercises a processor that has no target loaded: its state after construction, its answers to
 * the host about parameters, programs and buses, its status notifications, and what one audio
 * block does to sound and MIDI. Each test builds its own objects, so none relies on another's
 * state or order. Where the two builds differ, isInstrumentBuild picks the expected value. The
 * last test drives a single slot parameter without a processor.
 */
#include "plugin/MarrowickProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
using quarn::isInstrumentBuild;

// Adds about `bytes` of note events and tells whether the buffer kept its storage.
bool fillsWithoutGrowing (juce::MidiBuffer& midi, int bytes)
{
    // Growing past the reserved capacity moves the array to other memory, so its start address is
    // the evidence. With nothing reserved, the first event would already change it.
    const auto* storage = midi.data.begin();
    const auto noteOn = juce::MidiMessage::noteOn (1, 60, 0.5f);
    constexpr int bytesPerEvent = 4 + 2 + 3; // time stamp, size, message

    // The division rounds down, so the events stay within the request: 65000 / 9 gives 7222
    // events, or 64998 bytes. Rising time stamps make each event land at the end.
    for (int i = 0; i < bytes / bytesPerEvent; ++i)
        midi.addEvent (noteOn, i);

    const auto kept = midi.data.begin() == storage;
    midi.clear();
    return kept;
}

TEST (ProcessorCore, StartsWithTheDocumentedDefaults)
{
    MarrowickProcessor p;

    EXPECT_EQ (p.getName(), isInstrumentBuild ? "Marrowick Instrument" : "Marrowick Audio");
    EXPECT_EQ (p.hostedInstance(), nullptr);
    const auto audio = p.getAudioPath().getSnapshot();
    EXPECT_FALSE (audio.hasTarget);
    EXPECT_FALSE (audio.layoutAccepted);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (audio.fadeInRemaining, 0);
    EXPECT_EQ (audio.fadeInLength, 480);
    // Rate and block size hold values before any prepareToPlay() call, so a non-zero rate does not
    // show that the host has prepared the processor; only the prepared flag does.
    EXPECT_EQ (audio.sampleRate, 44100.0);
    EXPECT_EQ (audio.blockSize, 512);
    EXPECT_FALSE (audio.prepared);
    EXPECT_EQ (audio.bypassDelayChannels, 0);
    EXPECT_TRUE (p.getWindowState().autoReload);
    EXPECT_TRUE (p.getWindowState().targetBundle == juce::File());
    EXPECT_TRUE (p.getLoadedCopy() == juce::File());
    EXPECT_EQ (p.getWindowState().statusText, juce::String());
    EXPECT_FALSE (p.getWindowState().statusIsError);
    EXPECT_EQ (p.getWindowState().boundSlotCount, 0);
    EXPECT_EQ (p.getWindowState().automatableCount, 0);
    EXPECT_FALSE (p.isRestorePending());
    // The size is checked first because all_of() is also true for an empty list.
    EXPECT_EQ (p.getSlotTargetIds().size(), MarrowickProcessor::numSlots);
    EXPECT_TRUE (std::all_of (p.getSlotTargetIds().begin(), p.getSlotTargetIds().end(), [] (auto& id) { return id.isEmpty(); }));

    // MIDI storage is reserved up front so that the audio thread never grows it.
    quarn::hosting::HeldNotes heldNotes;
    quarn::hosting::SentNotes sentNotes;
    EXPECT_TRUE (fillsWithoutGrowing (heldNotes.pendingMidi, 65000));
    EXPECT_TRUE (fillsWithoutGrowing (sentNotes.releaseMidi, 32000));
}

TEST (ProcessorCore, AccentHueIsAWholeDegree)
{
    std::set<int> degrees;

    for (int i = 0; i < 8; ++i)
    {
        MarrowickProcessor p;
        const auto degree = p.getAccentHue() * 360.0f;
        EXPECT_GE (degree, 0.0f);
        EXPECT_LT (degree, 360.0f);
        // The tolerance absorbs float rounding, since a degree stored as a fraction of 360 need
        // not multiply back to an exact whole number.
        EXPECT_NEAR (degree, std::round (degree), 0.001f);
        // If all 360 degrees are equally likely, eight equal ones come up about once in 360^7
        // runs, so the final check does not fail by chance in practice.
        degrees.insert ((int) std::round (degree));
    }

    // Eight instances sharing one hue would mean the hue is not random at all.
    EXPECT_GT (degrees.size(), 1u);
}

TEST (ProcessorCore, RegistersTheSlotsInOrder)
{
    MarrowickProcessor p;
    const auto& parameters = p.getParameters();

    ASSERT_EQ (parameters.size(), 128);

    for (int i = 0; i < 128; ++i)
    {
        auto* slot = dynamic_cast<quarn::hosting::RelayParameter*> (parameters[i]);
        ASSERT_NE (slot, nullptr);
        EXPECT_EQ (slot, &p.getSlot (i));
        // IDs and names count from one while getSlot() counts from zero: index 0 is "slot1", index
        // 127 is "slot128".
        EXPECT_EQ (slot->getParameterID(), "slot" + juce::String (i + 1));
        EXPECT_EQ (slot->getName (100), "Slot " + juce::String (i + 1));
        EXPECT_TRUE (slot->isAutomatable());
        EXPECT_FALSE (slot->isMetaParameter());
    }
}

TEST (ProcessorCore, AnswersTheHostsFixedQueries)
{
    MarrowickProcessor p;

    EXPECT_EQ (p.acceptsMidi(), isInstrumentBuild);
    EXPECT_EQ (p.producesMidi(), isInstrumentBuild);
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());

    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());

    auto* extensions = p.getVST3ClientExtensions();
    ASSERT_NE (extensions, nullptr);
    // This tells the VST3 wrapper whether the first input bus is the main one. The instrument's
    // first input is its sidechain, so it has to answer no.
    EXPECT_EQ (extensions->getPluginHasMainInput(), ! isInstrumentBuild);
    EXPECT_EQ (p.getPluginHasMainInput(), ! isInstrumentBuild);
}

TEST (ProcessorCore, DeclaresTheBusesOfItsBuild)
{
    MarrowickProcessor p;
    const auto stereo = juce::AudioChannelSet::stereo();

    const juce::StringArray expectedInputs = isInstrumentBuild ? juce::StringArray { "Sidechain" }
                                                               : juce::StringArray { "Input", "Sidechain" };
    // Stops the test on a wrong count, because getBus() gives null for a missing bus and the loop
    // dereferences it.
    ASSERT_EQ (p.getBusCount (true), expectedInputs.size());

    for (int i = 0; i < expectedInputs.size(); ++i)
    {
        EXPECT_EQ (p.getBus (true, i)->getName(), expectedInputs[i]);
        EXPECT_EQ (p.getBus (true, i)->getCurrentLayout(), stereo);
        EXPECT_TRUE (p.getBus (true, i)->isEnabledByDefault());
    }

    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), stereo);
}

TEST (ProcessorCore, AcceptsTheLayoutsOfItsBuild)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        juce::Array<Set> inputs;
        Set output;
        bool instrument, effect;
    };

    // The rows pin these rules: the output must be mono or stereo; the effect's first input must
    // equal its output and its sidechain may be mono, stereo or disabled; the instrument takes any
    // of those three as its first input, or no input at all. Mono in with stereo out therefore
    // suits only the instrument.
    const Case cases[] = {
        { { Set::stereo(), Set::stereo() }, Set::stereo(), true, true },
        { { Set::mono(), Set::mono() }, Set::mono(), true, true },
        { { Set::mono(), Set::disabled() }, Set::mono(), true, true },
        { { Set::stereo(), Set::mono() }, Set::stereo(), true, true },
        { { Set::stereo() }, Set::stereo(), true, true },
        { { Set::disabled(), Set::stereo() }, Set::stereo(), true, false },
        { { Set::mono() }, Set::stereo(), true, false },
        { { Set::stereo(), Set::stereo() }, Set::mono(), true, false },
        { { Set::stereo(), Set::create5point1() }, Set::stereo(), true, false },
        { { Set::create5point1() }, Set::stereo(), false, false },
        { { Set::stereo() }, Set::create5point1(), false, false },
        { { Set::stereo() }, Set::disabled(), false, false },
        { {}, Set::stereo(), true, false },
    };

    MarrowickProcessor p;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses.add (c.output);

        SCOPED_TRACE (("inputs " + juce::String (c.inputs.size()) + " first " + (c.inputs.isEmpty() ? "none" : c.inputs[0].getDescription())
                       + " output " + c.output.getDescription()).toStdString());
        EXPECT_EQ (p.isBusesLayoutSupported (layout), isInstrumentBuild ? c.instrument : c.effect);
    }
}

TEST (ProcessorCore, StatusLineNotifiesObservers)
{
    struct Observer : MarrowickProcessor::Listener
    {
        void statusChanged() override { ++calls; }
        int calls = 0;
    };

    MarrowickProcessor p;
    Observer observer;
    p.addObserver (&observer);

    // The count is read straight after the call with no messages pumped, so observers must be
    // called before setStatus() returns.
    p.setStatus ("Bundle not found: Synth.vst3", true);
    EXPECT_EQ (observer.calls, 1);
    EXPECT_EQ (p.getWindowState().statusText, "Bundle not found: Synth.vst3");
    EXPECT_TRUE (p.getWindowState().statusIsError);

    p.setStatus ("Synth", false);
    EXPECT_EQ (observer.calls, 2);
    EXPECT_FALSE (p.getWindowState().statusIsError);

    // The observer is declared after the processor and so destroyed before it; left registered, it
    // would leave a dangling pointer behind.
    p.removeObserver (&observer);
    p.setStatus ("gone", false);
    EXPECT_EQ (observer.calls, 2);
}

TEST (ProcessorCore, WithoutATargetTheInstrumentIsSilentAndTheEffectPassesThrough)
{
    MarrowickProcessor p;
    p.prepareToPlay (48000.0, 64);

    // Two channels hold the instrument's stereo sidechain and output in shared memory; the effect
    // needs four, for its stereo input plus the sidechain.
    juce::AudioBuffer<float> buffer (isInstrumentBuild ? 2 : 4, 64);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 64);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);

    p.processBlock (buffer, midi);

    // The magnitude is the peak over all channels, so zero means that the instrument also cleared
    // the sidechain's samples, which share its output channels. It swallows the note too, while
    // the effect leaves it in the buffer.
    EXPECT_EQ (buffer.getMagnitude (0, 64), isInstrumentBuild ? 0.0f : 0.25f);
    EXPECT_EQ (midi.isEmpty(), isInstrumentBuild);
    p.releaseResources();
}
} // namespace

namespace
{
TEST (RelaySlot, UnboundSlotShowsItsOwnValues)
{
    quarn::hosting::RelayParameter slot (7);

    EXPECT_EQ (slot.getParameterID(), "slot7");
    EXPECT_EQ (slot.getName (100), "Slot 7");
    EXPECT_EQ (slot.getName (3), "Slo");
    EXPECT_EQ (slot.getLabel(), juce::String());
    EXPECT_EQ (slot.getDefaultValue(), 0.0f);
    // The largest int is JUCE's default step count and stands for a continuous parameter.
    EXPECT_EQ (slot.getNumSteps(), 2147483647);
    EXPECT_FALSE (slot.isDiscrete());
    EXPECT_FALSE (slot.isBoolean());
    EXPECT_EQ (slot.getText (0.25f, 100), "0.25");
    EXPECT_FLOAT_EQ (slot.getValueForText ("0.75"), 0.75f);

    EXPECT_FALSE (slot.pending.load());
    // Even with no target bound, setting a value both stores it and raises the pending flag.
    slot.setValue (0.5f);
    EXPECT_EQ (slot.getValue(), 0.5f);
    EXPECT_TRUE (slot.pending.load());
}
} // namespace
