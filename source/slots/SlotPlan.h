#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace quarn::hosting
{
/** Which target parameter each of the 128 slots is to relay, worked out on the message thread
    before any lock is taken, so that binding under the locks is only an exchange of pointers.
*/
struct SlotPlan
{
    static constexpr int numSlots = 128;

    /** Per slot, the parameter to relay (null: none) and its value when planned. */
    std::array<juce::AudioProcessorParameter*, numSlots> parameters {};
    std::array<float, numSlots> values {};

    /** Per slot, the id of the parameter it is bound to or should be bound to. */
    juce::StringArray ids;

    /** Parameters of the target a DAW would list for automation (not its bypass, nor one it
        hides or that changes its program), and slots that got one. */
    int automatableCount = 0;
    int boundSlotCount = 0;

    /** An empty plan: every slot relays to nothing and remembers `ids`. */
    static SlotPlan unbound (const juce::StringArray& ids);
};

/** Plans the slots for `instance` (null: no target), for the parameters a DAW would list (see
    ParameterListing.h). With `keepBindings`, every slot whose id
    in `rememberedIds` the instance still has keeps that parameter, the lower slot winning an
    id two slots remember; then every parameter without a slot goes to the lowest free one.
    Without it, the slots are filled in the target's order from slot 1.
*/
SlotPlan planSlots (juce::AudioPluginInstance* instance, const juce::StringArray& rememberedIds, bool keepBindings);
} // namespace quarn::hosting
