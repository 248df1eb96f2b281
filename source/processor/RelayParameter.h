#pragma once

#include "PendingSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quarn::hosting
{
/** One of the 128 host-facing slot parameters ("slot1" .. "slot128").

    A slot keeps its own normalised value for the host. While it is bound to a parameter of
    the hosted target it presents that parameter's name, label, steps and text; unbound it
    shows "Slot n". The host may call any of these from any thread: each reads
    `boundParameter` once and takes no lock.
*/
class RelayParameter : public juce::AudioProcessorParameterWithID,
                       public juce::AudioProcessorParameter::Listener
{
public:
    /** Creates slot number `slotNumber` (1 to 128). A host write marks the slot in
        `pendingSlots`, when given, so that the audio thread finds it without a search. */
    explicit RelayParameter (int slotNumber, PendingSlots* pendingSlots = nullptr);
    ~RelayParameter() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** Starts relaying to `parameter`: takes over its current value and follows its changes
        and gestures. Any earlier binding is dropped first. Message thread. */
    void bindTo (juce::AudioProcessorParameter& parameter);

    /** Stops relaying: leaves the target parameter's listeners and drops a host value that
        has not been handed over. The slot keeps its last value. Message thread. */
    void unbind();

    /** True while a host call is being forwarded to a target parameter. A target whose
        parameters were unbound must stay alive until no slot is forwarding any more. */
    bool isForwarding() const noexcept { return forwardingCalls.load() > 0; }

    /** The target parameter this slot relays to, or null while unbound. */
    std::atomic<juce::AudioProcessorParameter*> boundParameter { nullptr };

    /** The slot's normalised value as the host sees it. */
    std::atomic<float> value { 0.0f };

    /** Set when `value` came from the host and has not been handed to the target yet. */
    std::atomic<bool> pending { false };

    /** The name shown while unbound. */
    const juce::String unboundName;

private:
    /** Counts a forwarded call for its whole duration and reads the binding once. The count
        goes up before the pointer is read, so whoever clears the pointer and then sees a zero
        count knows that nobody can still be using the old parameter. */
    class Forwarding
    {
    public:
        explicit Forwarding (const RelayParameter& slotToUse) noexcept;
        ~Forwarding() noexcept;

        juce::AudioProcessorParameter* const parameter;

    private:
        const RelayParameter& slot;
    };

    mutable std::atomic<int> forwardingCalls { 0 };
    const int slotIndex;
    PendingSlots* const pendingSlots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RelayParameter)
};
} // namespace quarn::hosting
