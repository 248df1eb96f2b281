#pragma once

#include "CallCounter.h"
#include "PendingSlots.h"
#include "RelayParameter.h"
#include "SlotPlan.h"

#include <memory>
#include <vector>

namespace quarn::hosting
{
/** The 128 slot parameters a host automates, what each relays to in the running target, and
    the parameter ids they remember across loads and saves.

    Threads and locks:
    - the slot parameters themselves are called by the host on any thread (see RelayParameter);
    - a binding is planned on the message thread with no lock held (plan()); under the target
      host's instance lock and the audio path's lock, exchange() only swaps pointers, and
      adopt() takes the plan's ids and counts; follow() comes before the exchange,
      stopFollowingReplaced() after the locks;
    - the remembered ids are read by a host thread saving under the instance lock, so they
      change only under it (adopt(), setTargetIds());
    - handOverPendingValues() is the audio thread's: it allocates nothing and never waits;
    - everything else is the message thread's.
*/
class SlotRelay
{
public:
    static constexpr int numSlots = SlotPlan::numSlots;
    using ReplacedParameters = std::array<juce::AudioProcessorParameter*, numSlots>;

    /** Makes the slot parameters and adds them to `owner`, whose parameter tree owns them. */
    explicit SlotRelay (juce::AudioProcessor& owner);

    //==============================================================================
    /** Which parameter of `instance` (null: none) each slot is to relay: see planSlots(). */
    SlotPlan plan (juce::AudioPluginInstance* instance, bool keepBindings) const;

    /** A plan that binds nothing and keeps the remembered ids, or forgets them too. */
    SlotPlan unbound (bool forgetIds) const;

    void follow (const SlotPlan& plan);
    ReplacedParameters exchange (const SlotPlan& plan, CallCounter* counter) noexcept;
    void adopt (const SlotPlan& plan);
    void stopFollowingReplaced (const SlotPlan& plan, const ReplacedParameters& replaced);

    /** The whole of a binding to `instance`, for a caller that holds both locks. */
    void bind (juce::AudioPluginInstance* instance, bool keepBindings);

    /** Lets go of every parameter at once; under the audio lock, when the processor goes. */
    void unbindAll();

    //==============================================================================
    /** Tells the host the values of the slots that are bound, after a new target came in. */
    void announceBound();

    /** Reads the bound parameters' texts again, for hosts that ask on their own threads. */
    void refreshTexts();

    /** Gives the target the values the host set since the last block. Audio thread; defined
        here so that it inlines into the block, as every instruction there counts. */
    void handOverPendingValues() noexcept
    {
        pendingSlots.takeEach ([this] (int index)
        {
            auto* slot = slots[(size_t) index];

            if (! slot->pending.exchange (false))
                return;

            if (auto* parameter = slot->boundParameter.load())
            {
                const auto newValue = slot->value.load();

                if (std::abs (newValue - parameter->getValue()) > 0.000001f)
                    parameter->setValue (newValue);
            }
        });
    }

    //==============================================================================
    /** The id of the parameter each slot relays or waits for; empty for none. */
    const juce::StringArray& getTargetIds() const noexcept { return targetIds; }

    /** Remembers `ids` (a restored project's), one per slot. Under the instance lock. */
    void setTargetIds (const juce::StringArray& ids);

    /** Forgets every remembered id. Under the instance lock. */
    void forgetTargetIds() { setTargetIds (emptyIds()); }

    int getBoundCount() const noexcept { return boundCount; }
    int getAutomatableCount() const noexcept { return automatableCount; }

    RelayParameter& getSlot (int index) const { return *slots[(size_t) index]; }

    /** The counter of host calls under way into `instance`'s parameters (null: none); see
        CallCounter. A counter is never freed while the slots exist, since a slot may still
        read an old one; a free one is given to the next instance. */
    CallCounter* callCounterFor (const juce::AudioPluginInstance* instance);

    static juce::StringArray emptyIds();

private:
    std::vector<std::unique_ptr<CallCounter>> callCounters;
    PendingSlots pendingSlots;
    std::vector<RelayParameter*> slots;
    juce::StringArray targetIds = emptyIds();
    int boundCount = 0;
    int automatableCount = 0;
};
} // namespace quarn::hosting
