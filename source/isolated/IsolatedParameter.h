#pragma once

#include "isolation/HelperMessages.h"
#include "slots/AnswersOnAnyThread.h"
#include "slots/ParameterListing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>

namespace quarn::hosting
{
/** One of an isolated target's parameters, as its helper described it. Its value lives here: a
    change from the host goes to the helper with the next block, a change the target made comes
    back with a block or a message of the helper's.

    Its text is the target's: the helper tells it with every value it tells, so that the text of
    the value the parameter has is always at hand without asking. Only the text of another value
    is asked of the helper, by the `askText` the owner gives, which may come back with nothing at
    once (the helper cannot answer now, or this is a thread that may not wait); the value then
    shows as a number, as the framework shows one it has no text for.

    Values and texts: any thread. Telling the listeners: the message thread.
*/
class IsolatedParameter final : public juce::HostedAudioProcessorParameter,
                                public KnowsItsListing,
                                public AnswersOnAnyThread
{
public:
    /** Asks the helper for the target's text of a value; nothing when it gives none now. */
    using AskText = std::function<std::optional<juce::String> (std::uint32_t index, float value)>;

    /** Asks the helper for the value the target reads from a text; nothing when it gives none. */
    using AskValue = std::function<std::optional<float> (std::uint32_t index, const juce::String& text)>;

    /** `changesByHost` counts every value the host sets, on any parameter of the target: it
        must outlive this. */
    IsolatedParameter (std::uint32_t indexInTarget, const isolation::ParameterInfo& info, AskText askText, AskValue askValue,
                       std::atomic<std::uint32_t>& changesByHost);

    float getValue() const override { return value.load(); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return info.defaultValue; }
    juce::String getName (int maximumLength) const override { return juce::String (info.name).substring (0, maximumLength); }
    juce::String getLabel() const override { return info.label; }
    int getNumSteps() const override { return info.numSteps; }
    bool isDiscrete() const override { return info.discrete; }
    bool isBoolean() const override { return info.boolean; }
    bool isAutomatable() const override { return info.automatable; }
    ParameterListing getListing() const override { return { info.hidden, info.programChange }; }
    juce::String getParameterID() const override { return info.id; }
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    std::uint32_t getIndexInTarget() const noexcept { return index; }

    //==============================================================================
    /** The audio thread: whether the host changed the value since the last call. */
    bool takeHostChange() noexcept { return changedByHost.exchange (false); }

    /** A value the target set itself, from a block's answer: it needs no sending back. Its
        text comes later, when the message thread asks for it (textIsStale()). Audio thread. */
    void takeTargetValue (float newValue) noexcept;

    /** A value the target set, with its text, as the helper told it. Any thread. */
    void takeTargetValue (const isolation::ParameterValue& told);

    /** Whether the value the target set last has no text of the target's yet: the message
        thread asks for one. A value the host set has its text asked for when someone asks. */
    bool textIsStale() const;

    /** The text the target gave for `forValue`, once asked for it. Any thread. */
    void takeText (float forValue, const juce::String& text);

    /** The message thread: tells the listeners of a value the target set, once. */
    void tellTargetValue();

private:
    const std::uint32_t index;
    const isolation::ParameterInfo info;
    const AskText askText;
    const AskValue askValue;
    std::atomic<std::uint32_t>& changesByHost;
    std::atomic<float> value;
    std::atomic<bool> changedByHost { false };
    std::atomic<bool> setByTarget { false }; // the value is the target's own, set in a block
    float valueTold; // the message thread's

    juce::SpinLock textLock;  // never held across a call
    float textValue;          // guarded by textLock: the value `text` is the target's text of
    juce::String text;        // guarded by textLock

    JUCE_DECLARE_NON_COPYABLE (IsolatedParameter)
};
} // namespace quarn::hosting
