#include "MarrowickProcessor.h"
#include "TargetParameterId.h"

// Binding the 128 slots to a target's parameters. Bindings are remembered by parameter id, so
// that a rebuilt target keeps every slot on the same parameter and new parameters fill the
// free slots in order.

namespace
{
struct Candidate
{
    juce::AudioProcessorParameter* parameter;
    juce::String id;
    bool taken = false;
};

// Every parameter a host could automate, in the target's order; its own bypass is not one.
std::vector<Candidate> automatableParameters (juce::AudioPluginInstance* instance)
{
    std::vector<Candidate> candidates;

    if (instance == nullptr)
        return candidates;

    auto* bypass = instance->getBypassParameter();

    for (auto* parameter : instance->getParameters())
        if (parameter != bypass && parameter->isAutomatable())
            candidates.push_back ({ parameter, quarn::hosting::targetParameterId (*parameter) });

    return candidates;
}
} // namespace

void MarrowickProcessor::bindSlots (juce::AudioPluginInstance* instance, bool keepBindings)
{
    if (! keepBindings)
        for (auto& id : slotTargetIds)
            id = {};

    auto candidates = automatableParameters (instance);
    std::vector<juce::AudioProcessorParameter*> chosen ((size_t) numSlots, nullptr);

    // Remembered bindings first: the lowest slot wins an id that two slots remember.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto& remembered = slotTargetIds.getReference (slot);

        if (remembered.isEmpty())
            continue;

        auto match = std::find_if (candidates.begin(), candidates.end(),
                                   [&] (const Candidate& c) { return c.id == remembered; });

        if (match != candidates.end() && ! match->taken)
        {
            match->taken = true;
            chosen[(size_t) slot] = match->parameter;
        }
        else
        {
            slotTargetIds.set (slot, {});
        }
    }

    // Then every parameter without a slot goes to the lowest free one, while there are any.
    int freeSlot = 0;

    for (auto& candidate : candidates)
    {
        if (candidate.taken)
            continue;

        while (freeSlot < numSlots && chosen[(size_t) freeSlot] != nullptr)
            ++freeSlot;

        if (freeSlot == numSlots)
            break;

        candidate.taken = true;
        chosen[(size_t) freeSlot] = candidate.parameter;
        slotTargetIds.set (freeSlot, candidate.id);
    }

    automatableCount = (int) candidates.size();
    boundSlotCount = (int) std::count_if (chosen.begin(), chosen.end(), [] (auto* p) { return p != nullptr; });

    for (int slot = 0; slot < numSlots; ++slot)
    {
        slots[(size_t) slot]->unbind();

        if (auto* parameter = chosen[(size_t) slot])
            slots[(size_t) slot]->bindTo (*parameter);
    }
}
