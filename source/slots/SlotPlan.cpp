/*
 * Works out which target parameter each slot gets, without touching the slots themselves.
 * Remembered ids claim their parameters first, then the remaining candidates fill the free slots
 * in target order. Both passes share the taken flag, which keeps one candidate out of two slots;
 * filling first could give away a parameter that a remembered id still claims.
 */
#include "SlotPlan.h"

#include "ParameterListing.h"
#include "TargetParameterId.h"

namespace quarn::hosting
{
namespace
{
    struct Candidate
    {
        juce::AudioProcessorParameter* parameter;
        juce::String id;
        bool taken = false;
    };

    // Every parameter a DAW would list for automation, in the target's order: not its own
    // bypass, nor one it hides or that changes its program.
    std::vector<Candidate> automatableParameters (juce::AudioPluginInstance* instance)
    {
        std::vector<Candidate> candidates;

        if (instance == nullptr)
            return candidates;

        auto* bypass = instance->getBypassParameter();

        for (auto* parameter : instance->getParameters())
            if (parameter != bypass && parameter->isAutomatable() && listingOf (*parameter).isListed())
                candidates.push_back ({ parameter, targetParameterId (*parameter) });

        return candidates;
    }

    void takeRememberedBindings (SlotPlan& plan, std::vector<Candidate>& candidates)
    {
        for (int slot = 0; slot < SlotPlan::numSlots; ++slot)
        {
            auto& remembered = plan.ids.getReference (slot);

            if (remembered.isEmpty())
                continue;

            // The search stops at the first equal id, so a second parameter with the same id is
            // left for fillFreeSlots.
            auto match = std::find_if (candidates.begin(), candidates.end(),
                                       [&] (const Candidate& c) { return c.id == remembered; });

            if (match != candidates.end() && ! match->taken)
            {
                match->taken = true;
                plan.parameters[(size_t) slot] = match->parameter;
            }
            else
            {
                // A null instance has no candidates, so every remembered id ends up cleared here;
                // SlotPlan::unbound is the way to keep them.
                remembered = {};
            }
        }
    }

    void fillFreeSlots (SlotPlan& plan, std::vector<Candidate>& candidates)
    {
        int freeSlot = 0;

        for (auto& candidate : candidates)
        {
            if (candidate.taken)
                continue;

            // The index only moves forward, as filled slots stay filled: with slots 0 and 2 taken,
            // new candidates go to 1, 3, 4.
            while (freeSlot < SlotPlan::numSlots && plan.parameters[(size_t) freeSlot] != nullptr)
                ++freeSlot;

            if (freeSlot == SlotPlan::numSlots)
                break;

            candidate.taken = true;
            plan.parameters[(size_t) freeSlot] = candidate.parameter;
            plan.ids.set (freeSlot, candidate.id);
        }
    }
} // namespace

SlotPlan SlotPlan::unbound (const juce::StringArray& ids)
{
    SlotPlan plan;
    plan.ids = ids;
    return plan;
}

SlotPlan planSlots (juce::AudioPluginInstance* instance, const juce::StringArray& rememberedIds, bool keepBindings)
{
    auto plan = SlotPlan::unbound (rememberedIds);

    // Entries are blanked, not removed, because the later passes index ids by slot.
    if (! keepBindings)
        for (auto& id : plan.ids)
            id = {};

    auto candidates = automatableParameters (instance);
    takeRememberedBindings (plan, candidates);
    fillFreeSlots (plan, candidates);

    // Includes candidates that found no slot: 200 of them give 200 here but at most 128 bound.
    plan.automatableCount = (int) candidates.size();

    for (size_t slot = 0; slot < plan.parameters.size(); ++slot)
    {
        if (auto* parameter = plan.parameters[slot])
        {
            plan.values[slot] = parameter->getValue();
            ++plan.boundSlotCount;
        }
    }

    return plan;
}
} // namespace quarn::hosting
