/*
 * Checks how the processor's 128 host-facing slots are tied to the parameters of a hosted plug-in.
 * bindSlots does the tying: it takes an instance, or null to unbind, and a flag saying whether
 * slots keep the parameter ids they remember. The first tests compare slot names, ids and counts
 * after one or two bindings. The later ones follow values and gestures between parameter, slot and
 * host, and call slots from other threads while targets come and go. A target has to be unbound
 * before it is deleted.
 */
#include "plugin/MarrowickProcessor.h"
#include "support/LoadedTarget.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using testkit::BuiltTarget;
using testkit::LoadedTarget;

// A test plug-in config with one automatable parameter per name, in order.
juce::String configWith (const juce::StringArray& names, const juce::String& extra = {})
{
    // The id is the name in lower case, so the same name in two configs gives the same id. That is
    // what lets a rebuilt target be matched to the slots of the one before. `extra` goes in after
    // the parameters.
    juce::String config ("<testtarget>");

    for (const auto& name : names)
        config << "<parameter id=\"" << name.toLowerCase() << "\" name=\"" << name << "\" default=\"0.25\"/>";

    return config + extra + "</testtarget>";
}

juce::StringArray boundNames (const MarrowickProcessor& processor, int count)
{
    juce::StringArray names;

    // An unbound slot answers with its own name, counted from one, so index 3 reads \"Slot 4\".
    // The expected lists below use this to show where the bound slots end.
    for (int i = 0; i < count; ++i)
        names.add (processor.getSlot (i).getName (100));

    return names;
}

class SlotBinding : public ::testing::Test
{
protected:
    MarrowickProcessor processor;
    std::vector<std::unique_ptr<LoadedTarget>> targets;

    // Targets live in the fixture: the slots must let go of their parameters before they go.
    const LoadedTarget& load (const juce::String& config)
    {
        // Each target is held by pointer, so the reference returned here stays valid when a later
        // load makes the vector grow.
        targets.push_back (std::make_unique<LoadedTarget> (BuiltTarget::effect, config));
        return *targets.back();
    }

    void bind (const LoadedTarget& target, bool keep)
    {
        processor.bindSlots (target.hosted.instance.get(), keep);
    }

    void TearDown() override
    {
        // Unbinding comes first, since the slots would otherwise still refer to parameters that
        // clear() deletes. It also covers tests that stop early at a failed assertion.
        processor.bindSlots (nullptr, false);
        targets.clear();
    }
};

TEST_F (SlotBinding, FreshTargetFillsTheSlotsInOrder)
{
    const auto& target = load (configWith ({ "A", "B", "C" }));
    ASSERT_LOADED (target);

    bind (target, false);

    EXPECT_EQ (boundNames (processor, 4), juce::StringArray ({ "A", "B", "C", "Slot 4" }));
    EXPECT_EQ (processor.getSlot (127).getName (100), "Slot 128");
    EXPECT_EQ (processor.getWindowState().automatableCount, 3);
    EXPECT_EQ (processor.getWindowState().boundSlotCount, 3);
    EXPECT_FLOAT_EQ (processor.getSlot (0).getValue(), 0.25f) << "a bound slot takes the parameter's value";
    EXPECT_TRUE (processor.getSlotTargetIds()[3].isEmpty());
}

TEST_F (SlotBinding, RebuildKeepsEverySlotOnItsParameterAndNewOnesFillFreeSlots)
{
    const auto& first = load (configWith ({ "A", "B", "C" }));
    const auto& rebuilt = load (configWith ({ "A", "X", "B", "C" }));
    ASSERT_LOADED (first);
    ASSERT_LOADED (rebuilt);

    bind (first, false);
    bind (rebuilt, true);

    // A, B and C keep slots 1 to 3 although X now stands second in the plug-in. X is new and takes
    // the first free slot, the fourth, so a host's automation of B and C still reaches the same
    // parameters.
    EXPECT_EQ (boundNames (processor, 5), juce::StringArray ({ "A", "B", "C", "X", "Slot 5" }));
    EXPECT_EQ (processor.getWindowState().boundSlotCount, 4);
}

TEST_F (SlotBinding, WithoutKeepingBindingsStartOverFromSlotOne)
{
    const auto& first = load (configWith ({ "A", "B", "C" }));
    const auto& other = load (configWith ({ "X", "B" }));
    ASSERT_LOADED (first);
    ASSERT_LOADED (other);

    bind (first, false);
    bind (other, false);

    // With keep false the slots follow the new plug-in's order: B moves from the second slot to
    // the second again only because X has replaced A in front of it, and C's old slot is free.
    EXPECT_EQ (boundNames (processor, 3), juce::StringArray ({ "X", "B", "Slot 3" }));
}

TEST_F (SlotBinding, RememberedIdsThatAreGoneOrTakenAreClearedAndReused)
{
    const auto& target = load (configWith ({ "A", "B", "C" }));
    ASSERT_LOADED (target);
    bind (target, false);
    const auto idOfB = processor.getSlotTargetIds()[1];

    // Slots 1 and 2 both remember B (an old or hand-edited state), slot 3 a removed parameter.
    auto remembered = processor.getSlotTargetIds();
    remembered.set (0, idOfB);
    remembered.set (1, idOfB);
    remembered.set (2, "no such parameter");
    processor.rememberSlotTargetIds (remembered);
    bind (target, true);

    // Slot 1 keeps B because it is the first to claim it. Slot 2 asks for B too and is cleared,
    // and slot 3 is cleared because its id matches nothing. A and C are then without a slot and
    // fill the two free ones in plug-in order, which gives B, A, C.
    EXPECT_EQ (boundNames (processor, 4), juce::StringArray ({ "B", "A", "C", "Slot 4" }));
    EXPECT_EQ (processor.getSlotTargetIds()[0], idOfB);
}

TEST_F (SlotBinding, BypassAndNonAutomatableParametersGetNoSlot)
{
    const auto& target = load (R"(<testtarget>
                                    <parameter id="a" name="A"/>
                                    <parameter id="hidden" name="Hidden" automatable="false"/>
                                    <parameter id="b" name="B"/>
                                    <bypass id="bypass" name="Bypass"/>
                                  </testtarget>)");
    ASSERT_LOADED (target);

    bind (target, false);

    EXPECT_EQ (boundNames (processor, 3), juce::StringArray ({ "A", "B", "Slot 3" }));
    // The count leaves out the hidden parameter and the bypass as well, so it is 2 of the 4
    // declared.
    EXPECT_EQ (processor.getWindowState().automatableCount, 2);
}

TEST_F (SlotBinding, ParametersBeyondTheLastSlotAreCountedButUnreachable)
{
    juce::StringArray names;

    for (int i = 1; i <= 130; ++i)
        names.add ("P" + juce::String (i));

    const auto& target = load (configWith (names));
    ASSERT_LOADED (target);

    bind (target, false);

    // All 130 parameters are counted, but only the first 128 get a slot. P128 sits at index 127,
    // and P129 and P130 have none.
    EXPECT_EQ (processor.getWindowState().automatableCount, 130);
    EXPECT_EQ (processor.getWindowState().boundSlotCount, 128);
    EXPECT_EQ (processor.getSlot (127).getName (100), "P128");
}

TEST_F (SlotBinding, NoTargetLeavesEverySlotUnbound)
{
    const auto& target = load (configWith ({ "A" }));
    ASSERT_LOADED (target);
    bind (target, false);

    // Keep is true here, yet the remembered id does not survive: without a target no id can be
    // matched, so each one is cleared.
    processor.bindSlots (nullptr, true);

    EXPECT_EQ (processor.getSlot (0).getName (100), "Slot 1");
    EXPECT_EQ (processor.getWindowState().boundSlotCount, 0);
    EXPECT_EQ (processor.getWindowState().automatableCount, 0);
    EXPECT_TRUE (processor.getSlotTargetIds()[0].isEmpty()) << "a remembered id the target does not have is cleared";
}

//==============================================================================
// What the host sees of a bound slot's relay in both directions.
struct HostSide : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Events are kept as text in the order they arrive, with the value rounded to two
        // decimals, so that one list comparison checks kind, index, value and order together.
        events.add ("value " + juce::String (index) + " " + juce::String (value, 2));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::StringArray events;
};

TEST_F (SlotBinding, TargetChangesAndGesturesReachTheHost)
{
    const auto& target = load (configWith ({ "A", "B" }));
    ASSERT_LOADED (target);
    bind (target, false);

    HostSide host;
    processor.addListener (&host);

    // B is the plug-in's second parameter and is bound to the second slot, so the host is told of
    // index 1.
    auto* b = target.plugin().getParameters()[1];
    b->beginChangeGesture();
    b->setValueNotifyingHost (0.75f);
    b->setValueNotifyingHost (0.75f); // the same value again is not news
    b->endChangeGesture();
    processor.removeListener (&host);

    EXPECT_EQ (host.events, juce::StringArray ({ "begin 1", "value 1 0.75", "end 1" }));
    EXPECT_FLOAT_EQ (processor.getSlot (1).getValue(), 0.75f);
}

TEST_F (SlotBinding, TargetValueWinsOverAHostValueNotYetHandedOver)
{
    const auto& target = load (configWith ({ "A" }));
    ASSERT_LOADED (target);
    bind (target, false);

    auto* slot = &processor.getSlot (0);
    // A value set from the host's side is stored in the slot and marked pending until it is handed
    // to the target.
    slot->setValue (0.5f);
    ASSERT_TRUE (slot->pending.load());

    // The plug-in's own change arrives while 0.5 is still waiting. It replaces the slot's value
    // and clears the mark, so the older 0.5 is not sent on afterwards to undo it.
    target.plugin().getParameters()[0]->setValueNotifyingHost (0.9f);

    EXPECT_FALSE (slot->pending.load());
    EXPECT_FLOAT_EQ (slot->getValue(), 0.9f);
}

TEST_F (SlotBinding, BoundSlotLooksLikeItsParameter)
{
    const auto& target = load (configWith ({ "Cutoff" }));
    ASSERT_LOADED (target);
    bind (target, false);

    auto* slot = &processor.getSlot (0);
    auto* parameter = target.plugin().getParameters()[0];

    // The length limit applies to the parameter's name as well: \"Cutoff\" cut to 3 characters is
    // \"Cut\".
    EXPECT_EQ (slot->getName (3), "Cut");
    EXPECT_EQ (slot->getText (0.5f, 100), parameter->getText (0.5f, 100));
    EXPECT_EQ (slot->getNumSteps(), parameter->getNumSteps());
    EXPECT_FLOAT_EQ (slot->getDefaultValue(), parameter->getDefaultValue());
    EXPECT_FLOAT_EQ (slot->getValueForText ("0.3"), parameter->getValueForText ("0.3"));
}

TEST_F (SlotBinding, ForwardedCallsRacingUnbindingAndDeletionNeverReachADeletedParameter)
{
    // Host threads keep asking the slots for names and texts (which the framework's hosting
    // answers under the message-manager lock) while the message thread binds fresh targets,
    // unbinds them and retires them, round after round.
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (BuiltTarget::effect, folder.getFolder(), configWith ({ "A", "B" }));

    std::atomic<bool> stop { false };
    // The host threads only count, and the totals are checked after they have been joined.
    std::atomic<int> calls { 0 }, wrongAnswers { 0 };
    std::vector<std::thread> hostThreads;

    for (int t = 0; t < 2; ++t)
        hostThreads.emplace_back ([&]
        {
            while (! stop)
            {
                for (int s = 0; s < 2; ++s)
                {
                    auto* slot = &processor.getSlot (s);
                    const auto name = slot->getName (100);
                    const auto text = slot->getText (0.5f, 100);

                    // Both answers are right, depending on whether the call falls before or after
                    // a binding: slot 0 may say \"A\" or \"Slot 1\". Another name or an empty text
                    // counts as wrong.
                    if (! (name == juce::String::charToString ('A' + s) || name == "Slot " + juce::String (s + 1)) || text.isEmpty())
                        ++wrongAnswers;

                    ++calls;
                }

                // A short breath between rounds of calls: the framework hands its message
                // lock over through the message queue, and two threads asking without pause
                // can keep the loading thread waiting for it for seconds.
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    for (int round = 0; round < 12; ++round)
    {
        auto hosted = testkit::loadPlugin (bundle.getBundle());
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;

        processor.bindSlots (hosted.instance.get(), false);

        // The message thread has to keep dispatching here, or the host threads could not get the
        // message lock their forwarded calls need while the target is bound.
        testkit::pumpFor (20);

        // The slots let go before the instance is retired, so no new call can reach its
        // parameters. A call already under way is why the instance is retired and not deleted on
        // the spot.
        processor.bindSlots (nullptr, false);

        processor.retireInstance (std::move (hosted.instance));
        testkit::pumpFor (5);
    }

    // Retired instances go on the processor's timer once no call is in flight.
    stop = true;

    for (auto& thread : hostThreads)
        thread.join();

    // Deletion happens on a timer, so the message loop has to run until the count of retiring
    // instances falls to zero.
    EXPECT_TRUE (testkit::pumpUntil ([&] { return processor.getTargetHost().getRetiringCount() == 0; }, 5000));
    EXPECT_GT (calls.load(), 0);
    EXPECT_EQ (wrongAnswers.load(), 0);
}
} // namespace
