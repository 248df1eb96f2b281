// The slots of a plug-in made without the framework that lists a program change and 16 x 130
// hidden MIDI controllers before its own parameters (tests/targets/plain/PlainSynth.cpp), in our
// process and in a helper: a DAW lists only Cutoff and Resonance, and so do the slots.

#include "support/LifecycleFixture.h"

namespace
{
using testkit::BuiltTarget;

/** The names of slots 1 to 3, as a host lists them. */
std::string firstSlotNames (const MarrowickProcessor& processor)
{
    return (processor.getSlot (0).getName (100) + ", " + processor.getSlot (1).getName (100) + ", " + processor.getSlot (2).getName (100))
        .toStdString();
}

class SlotsOfAPlainPlugIn : public testkit::Lifecycle, public ::testing::WithParamInterface<bool>
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->setIsolated (GetParam());
        processor->prepareToPlay (48000.0, 64);
    }

    /** Runs blocks until the slots' values have reached the target and its state has been read
        since, as the ticks read it. */
    void settle()
    {
        testkit::pumpUntil ([this] { runBlock(); return false; }, 1500);
    }

    juce::MemoryBlock save() const
    {
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        return chunk;
    }
};

INSTANTIATE_TEST_SUITE_P (Target, SlotsOfAPlainPlugIn, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& param) { return param.param ? "Isolated" : "InProcess"; });

TEST_P (SlotsOfAPlainPlugIn, BindOnlyTheParametersADawLists)
{
    auto& bundle = makeBundle ({}, "PlainSynth", BuiltTarget::plainSynth);
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    ASSERT_EQ (processor->getTargetHost().getHelperPid() != 0, GetParam());

    // What the framework's interface tells of them: all automatable, the program change first.
    const auto& parameters = processor->hostedInstance()->getParameters();
    ASSERT_EQ (parameters.size(), 1 + 16 * 130 + 2);
    EXPECT_EQ (parameters[0]->getName (100), "Program");
    EXPECT_EQ (parameters[1]->getName (100), "MIDI Ch. 1 CC 0");
    EXPECT_EQ (parameters[16 * 130]->getName (100), "MIDI Ch. 16 CC 129");
    EXPECT_TRUE (parameters[0]->isAutomatable() && parameters[1]->isAutomatable());

    EXPECT_EQ (firstSlotNames (*processor), "Cutoff, Resonance, Slot 3");
    EXPECT_EQ (processor->getSlotTargetIds()[0].toStdString(), "1");
    EXPECT_EQ (processor->getSlotTargetIds()[1].toStdString(), "2");
    EXPECT_TRUE (processor->getSlotTargetIds()[2].isEmpty());
    EXPECT_EQ (processor->getWindowState().automatableCount, 2);
    EXPECT_EQ (processor->getWindowState().boundSlotCount, 2);
    EXPECT_FLOAT_EQ (processor->getSlot (0).getValue(), 0.5f) << "Cutoff's default";
}

TEST_P (SlotsOfAPlainPlugIn, SlotOneKeepsTheFirstRealParametersValueThroughAReloadAndARestore)
{
    auto& bundle = makeBundle ({}, "PlainSynth", BuiltTarget::plainSynth);
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;

    processor->getSlot (0).setValueNotifyingHost (0.8f); // host automation of slot 1
    settle();

    processor->reload();
    ASSERT_TRUE (testkit::pumpUntil ([this] { return processor->hostedInstance() != nullptr; }, 20000));
    EXPECT_EQ (firstSlotNames (*processor), "Cutoff, Resonance, Slot 3");
    EXPECT_NEAR (processor->getSlot (0).getValue(), 0.8f, 1.0e-6f) << "after the reload";
    settle();

    const auto chunk = save();
    auto restored = std::make_unique<MarrowickProcessor>();
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_TRUE (testkit::pumpUntil ([&] { return restored->hostedInstance() != nullptr; }, 20000)) << restored->getWindowState().statusText;
    EXPECT_EQ (firstSlotNames (*restored), "Cutoff, Resonance, Slot 3");
    EXPECT_NEAR (restored->getSlot (0).getValue(), 0.8f, 1.0e-6f) << "after the restore";
    restored.reset();
}
} // namespace
