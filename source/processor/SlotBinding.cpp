#include "MarrowickProcessor.h"

// Binding the 128 slots to a target's parameters. The plan is made without any lock; under the
// locks a rebinding only exchanges pointers, so the audio thread is held off for as short a
// time as possible whatever the target's parameter count.

using quarn::hosting::SlotPlan;

void MarrowickProcessor::bindSlots (juce::AudioPluginInstance* instance, bool keepBindings)
{
    auto plan = quarn::hosting::planSlots (instance, slotTargetIds, keepBindings);
    adoptSlotPlan (plan);
    followPlannedParameters (plan);
    const auto replaced = exchangeSlotBindings (plan, callCounterFor (instance));
    stopFollowingReplaced (plan, replaced);
}

void MarrowickProcessor::adoptSlotPlan (const SlotPlan& plan)
{
    slotTargetIds = plan.ids;
    automatableCount = plan.automatableCount;
    boundSlotCount = plan.boundSlotCount;
}

void MarrowickProcessor::followPlannedParameters (const SlotPlan& plan)
{
    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (auto* parameter = plan.parameters[slot])
            slots[slot]->follow (*parameter);
}

MarrowickProcessor::ReplacedParameters MarrowickProcessor::exchangeSlotBindings (const SlotPlan& plan,
                                                                                 quarn::hosting::CallCounter* counter) noexcept
{
    ReplacedParameters replaced {};

    for (size_t slot = 0; slot < slots.size(); ++slot)
        replaced[slot] = slots[slot]->exchangeBinding (plan.parameters[slot], counter, plan.values[slot]);

    return replaced;
}

void MarrowickProcessor::stopFollowingReplaced (const SlotPlan& plan, const ReplacedParameters& replaced)
{
    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (auto* previous = replaced[slot]; previous != nullptr && previous != plan.parameters[slot])
            slots[slot]->stopFollowing (*previous);
}

juce::StringArray MarrowickProcessor::emptySlotIds()
{
    juce::StringArray ids;
    ids.ensureStorageAllocated (numSlots);

    for (int i = 0; i < numSlots; ++i)
        ids.add ({});

    return ids;
}
