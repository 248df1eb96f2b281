#pragma once

#include "CallCounter.h"
#include "PendingSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quarn::hosting
{
/** One of the 128 host-facing slot parameters ("slot1" .. "slot128").

    A slot keeps its own normalised value for the host. While it is bound to a parameter of
    the hosted target it presents that parameter's name, label, steps and text; unbound it
    shows "Slot n". The host may call any of these from any thread: each reads
    `boundParameter` once and takes no lock of ours.

    A bound parameter's text, and the value for a text, are the target's to say, and the
    framework's hosting asks the target for them on the message thread. A host thread that
    cannot have the message thread in time (BoundedMessageManagerLock) is answered from what
    the message thread last read: the text of the slot's current value. A parameter that
    answers on any thread (AnswersOnAnyThread: a target in a helper) is asked directly.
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

    /** Starts relaying to `parameter`, whose instance's forwarded calls `counter` counts:
        takes over its current value and follows its changes and gestures. Any earlier
        binding is dropped first. Message thread. */
    void bindTo (juce::AudioProcessorParameter& parameter, CallCounter& counter);

    /** Stops relaying: leaves the target parameter's listeners, ends a gesture the target
        left open and drops a host value that has not been handed over. The slot keeps its
        last value. Message thread. */
    void unbind();

    //==============================================================================
    // A rebinding in three steps, so that the audio thread is held off only for the middle
    // one: follow() the new parameter, exchangeBinding() under the audio lock, then
    // stopFollowing() the parameter it replaced (unless it is the same one).

    /** Listens to `parameter`'s changes and gestures. Message thread, before the exchange. */
    void follow (juce::AudioProcessorParameter& parameter);

    /** Relays to `parameter` (null: to nothing) from now on, with `newValue` as the slot's
        value when there is one, and returns the parameter relayed to before. Only pointer
        and value stores: allocates nothing, calls nothing, safe under the audio lock. */
    juce::AudioProcessorParameter* exchangeBinding (juce::AudioProcessorParameter* parameter,
                                                    CallCounter* counter,
                                                    float newValue) noexcept;

    /** Stops listening to a parameter the slot no longer relays to, and ends the gesture it
        had begun, so that the host never stays in touch mode on this slot. Message thread. */
    void stopFollowing (juce::AudioProcessorParameter& previous);

    /** Reads the bound parameter's text for the slot's current value, for host threads that
        cannot reach the target (one that answers on any thread is left alone: they ask it).
        Message thread: after binding, on changes and on every tick. */
    void refreshText();

    /** The target parameter this slot relays to, or null while unbound. */
    std::atomic<juce::AudioProcessorParameter*> boundParameter { nullptr };

    /** The slot's normalised value as the host sees it. */
    std::atomic<float> value { 0.0f };

    /** Set when `value` came from the host and has not been handed to the target yet. */
    std::atomic<bool> pending { false };

    /** The name shown while unbound. */
    const juce::String unboundName;

private:
    static bool answersOnAnyThread (const juce::AudioProcessorParameter& parameter);

    /** Counts a forwarded call for its whole duration on the counter of the instance it goes
        to, and reads the binding once. The count goes up before the parameter is read and
        the counter is checked again afterwards, so whoever rebinds the slot and then sees
        the old counter at zero knows that nobody can still be using the old parameter. */
    class Forwarding
    {
    public:
        explicit Forwarding (const RelayParameter& slot) noexcept;
        ~Forwarding() noexcept;

        juce::AudioProcessorParameter* parameter = nullptr;

    private:
        CallCounter* counter = nullptr;
    };

    /** The text of `textValue`, as the message thread last read it from the bound parameter. */
    struct KnownText
    {
        juce::String text;
        float textValue = 0.0f;
        bool known = false;
    };

    KnownText knownText() const;
    juce::String textWithoutTarget (float normalisedValue, int maximumLength) const;
    float valueWithoutTarget (const juce::String& text) const;

    mutable juce::SpinLock knownTextLock;
    KnownText lastKnownText;

    std::atomic<CallCounter*> calls { nullptr };
    std::atomic<bool> gestureOpen { false };
    const int slotIndex;
    PendingSlots* const pendingSlots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RelayParameter)
};
} // namespace quarn::hosting
