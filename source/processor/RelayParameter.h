#pragma once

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
    /** Creates slot number `slotNumber` (1 to 128). */
    explicit RelayParameter (int slotNumber);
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

    /** Stops relaying: leaves the target parameter's listeners and drops a host value that
        has not been handed over. The slot keeps its last value. Message thread. */
    void unbind();

    /** The target parameter this slot relays to, or null while unbound. */
    std::atomic<juce::AudioProcessorParameter*> boundParameter { nullptr };

    /** The slot's normalised value as the host sees it. */
    std::atomic<float> value { 0.0f };

    /** Set when `value` came from the host and has not been handed to the target yet. */
    std::atomic<bool> pending { false };

    /** The name shown while unbound. */
    const juce::String unboundName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RelayParameter)
};
} // namespace quarn::hosting
