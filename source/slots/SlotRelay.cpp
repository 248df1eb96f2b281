/*
 * Creates the slot parameters and moves them as a group from one target to another. A plan is made
 * first and its parameters are followed before the exchange; the replaced ones are let go only
 * afterwards. bind() runs all the steps in one go, while a caller that wants short locks can run
 * them separately. The remembered ids feed the next plan and are then replaced by its result.
 */
#include "SlotRelay.h"

namespace quarn::hosting
{
SlotRelay::SlotRelay (juce::AudioProcessor& owner)
{
    slots.reserve (numSlots);

    for (int number = 1; number <= numSlots; ++number)
    {
        auto slot = std::make_unique<RelayParameter> (number, &pendingSlots);
        // The raw pointer has to be stored before release() empties the unique_ptr. Slot number 1
        // sits at index 0.
        slots.push_back (slot.get());
        owner.addParameter (slot.release()); // the framework's parameter tree owns the slots
    }
}

//==============================================================================
// A rebinding is planned without locks; under them it only exchanges pointers, so the audio
// thread is held off for as short a time as possible whatever the target's parameter count.

SlotPlan SlotRelay::plan (juce::AudioPluginInstance* instance, bool keepBindings) const
{
    return planSlots (instance, targetIds, keepBindings);
}

SlotPlan SlotRelay::unbound (bool forgetIds) const
{
    return SlotPlan::unbound (forgetIds ? emptyIds() : targetIds);
}

void SlotRelay::follow (const SlotPlan& plan)
{
    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (auto* parameter = plan.parameters[slot])
            slots[slot]->follow (*parameter);
}

SlotRelay::ReplacedParameters SlotRelay::exchange (const SlotPlan& plan, CallCounter* counter) noexcept
{
    ReplacedParameters replaced {};

    for (size_t slot = 0; slot < slots.size(); ++slot)
        replaced[slot] = slots[slot]->exchangeBinding (plan.parameters[slot], counter, plan.values[slot]);

    return replaced;
}

void SlotRelay::adopt (const SlotPlan& plan)
{
    targetIds = plan.ids;
    automatableCount = plan.automatableCount;
    boundCount = plan.boundSlotCount;
}

void SlotRelay::stopFollowingReplaced (const SlotPlan& plan, const ReplacedParameters& replaced)
{
    // A parameter that moved from slot 3 to slot 5 is dropped by slot 3 only. One that kept its
    // slot must stay followed, as follow() has already run and is not repeated.
    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (auto* previous = replaced[slot]; previous != nullptr && previous != plan.parameters[slot])
            slots[slot]->stopFollowing (*previous);
}

void SlotRelay::bind (juce::AudioPluginInstance* instance, bool keepBindings)
{
    const auto planned = plan (instance, keepBindings);
    adopt (planned);
    follow (planned);
    const auto replaced = exchange (planned, callCounterFor (instance));
    stopFollowingReplaced (planned, replaced);
}

void SlotRelay::unbindAll()
{
    for (auto* slot : slots)
        slot->unbind();
}

//==============================================================================
void SlotRelay::announceBound()
{
    // Notifies listeners without calling setValue(), so the target's own values are not queued to
    // be handed back to it.
    for (auto* slot : slots)
        if (slot->boundParameter.load() != nullptr)
            slot->sendValueChangedMessageToListeners (slot->getValue());
}

void SlotRelay::refreshTexts()
{
    for (auto* slot : slots)
        slot->refreshText();
}

//==============================================================================
void SlotRelay::setTargetIds (const juce::StringArray& ids)
{
    targetIds = ids;
}

CallCounter* SlotRelay::callCounterFor (const juce::AudioPluginInstance* instance)
{
    if (instance == nullptr)
        return nullptr;

    // An instance already known must get its own counter back, or its calls would be split over
    // two.
    for (auto& counter : callCounters)
        if (counter->instance == instance)
            return counter.get();

    for (auto& counter : callCounters)
    {
        if (counter->instance == nullptr)
        {
            counter->instance = instance;
            return counter.get();
        }
    }

    // Each counter is its own heap object, so the addresses the slots hold stay valid when the
    // vector grows.
    callCounters.push_back (std::make_unique<CallCounter>());
    callCounters.back()->instance = instance;
    return callCounters.back().get();
}

juce::StringArray SlotRelay::emptyIds()
{
    juce::StringArray ids;
    ids.ensureStorageAllocated (numSlots);

    for (int i = 0; i < numSlots; ++i)
        ids.add ({});

    return ids;
}
} // namespace quarn::hosting
