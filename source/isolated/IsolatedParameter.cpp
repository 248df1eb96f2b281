/*
 * Holds a parameter's current value apart from the last text received and the value that text
 * belongs to, so the two can differ for a while. Host writes raise a flag and a shared counter;
 * target writes bring their text along or leave it stale until takeText(). Listeners are told
 * separately, by tellTargetValue().
 */
#include "IsolatedParameter.h"

namespace quarn::hosting
{
IsolatedParameter::IsolatedParameter (std::uint32_t indexInTarget, const isolation::ParameterInfo& infoToUse, AskText textAsker,
                                      AskValue valueAsker, std::atomic<std::uint32_t>& hostChangeCount)
    : index (indexInTarget),
      info (infoToUse),
      askText (std::move (textAsker)),
      askValue (std::move (valueAsker)),
      changesByHost (hostChangeCount),
      value (infoToUse.value),
      valueTold (infoToUse.value),
      textValue (infoToUse.value),
      text (juce::String::fromUTF8 (infoToUse.text.c_str()))
{
}

void IsolatedParameter::setValue (float newValue)
{
    setByTarget = false;
    value = newValue;
    // Raised after the value is stored, so whoever takes the flag then reads this value or a newer
    // one.
    changedByHost = true;
    ++changesByHost;
}

juce::String IsolatedParameter::getText (float normalisedValue, int maximumLength) const
{
    {
        const juce::SpinLock::ScopedLockType scope (textLock);

        if (textValue == normalisedValue)
            return text.substring (0, maximumLength);
    }

    // Asked outside the lock, since the answer may take a while.
    if (const auto asked = askText (index, normalisedValue))
        return asked->substring (0, maximumLength);

    return juce::String (normalisedValue, 2).substring (0, maximumLength);
}

float IsolatedParameter::getValueForText (const juce::String& textToRead) const
{
    if (const auto asked = askValue (index, textToRead))
        return juce::jlimit (0.0f, 1.0f, *asked);

    // Plain numbers are clamped: "3.5" gives 1, text without a leading number 0.
    return juce::jlimit (0.0f, 1.0f, textToRead.getFloatValue());
}

void IsolatedParameter::takeTargetValue (float newValue) noexcept
{
    value = newValue;
    setByTarget = true;
}

void IsolatedParameter::takeTargetValue (const isolation::ParameterValue& told)
{
    value = told.value;
    takeText (told.value, juce::String::fromUTF8 (told.text.c_str()));
}

bool IsolatedParameter::textIsStale() const
{
    if (! setByTarget)
        return false;

    const juce::SpinLock::ScopedLockType scope (textLock);
    // If 0.7 was asked about and the value has since become 0.8, the text for 0.7 still counts as
    // stale.
    return textValue != value.load();
}

void IsolatedParameter::takeText (float forValue, const juce::String& newText)
{
    const juce::SpinLock::ScopedLockType scope (textLock);
    textValue = forValue;
    text = newText;
}

void IsolatedParameter::tellTargetValue()
{
    // Read once, so the value remembered is the one told; changes between two calls merge into one
    // message.
    const auto now = value.load();

    if (now != valueTold)
    {
        valueTold = now;
        sendValueChangedMessageToListeners (now);
    }
}
} // namespace quarn::hosting
