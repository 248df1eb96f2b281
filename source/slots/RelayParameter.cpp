/*
 * Stands in front of one target parameter at a time, answering the host from it while bound and
 * from fallbacks otherwise. Host writes are only stored and marked here, for another thread to
 * hand over; changes made by the target arrive through the listener callbacks and go on to the
 * host. Queries hold a Forwarding object, so the call stays counted until the answer is complete.
 * Rebinding swaps the atomics in a fixed order that Forwarding relies on, while refreshText keeps
 * a cached text for callers that cannot get the message thread.
 */
#include "RelayParameter.h"

#include "AnswersOnAnyThread.h"

#include "threads/BoundedMessageManagerLock.h"

namespace quarn::hosting
{
namespace
{
    // Values closer than this are the same value: relaying them would only echo noise.
    constexpr float valueTolerance = 0.000001f;

    // Slot 5 becomes "slot5". Hosts store automation against this id, so changing its form would
    // detach existing projects.
    juce::ParameterID slotId (int slotNumber)
    {
        return { "slot" + juce::String (slotNumber), 1 };
    }

    juce::String slotName (int slotNumber)
    {
        return "Slot " + juce::String (slotNumber);
    }
} // namespace

// Slot numbers count from 1 but marks count from 0, so slot 128 marks index 127.
RelayParameter::RelayParameter (int slotNumber, PendingSlots* pendingSlotsToMark)
    : juce::AudioProcessorParameterWithID (slotId (slotNumber), slotName (slotNumber)),
      unboundName (slotName (slotNumber)),
      slotIndex (slotNumber - 1),
      pendingSlots (pendingSlotsToMark)
{
}

RelayParameter::~RelayParameter()
{
    // The target holds a raw listener pointer to this slot, so the slot must leave the list while
    // the bound parameter is still alive.
    unbind();
}

bool RelayParameter::answersOnAnyThread (const juce::AudioProcessorParameter& parameter)
{
    return dynamic_cast<const AnswersOnAnyThread*> (&parameter) != nullptr;
}

RelayParameter::Forwarding::Forwarding (const RelayParameter& slot) noexcept
{
    // A rebinding stores a null parameter before the new counter and the new parameter after
    // it, so a parameter read between two equal counter reads belongs to that counter's
    // instance. A counter that changed meanwhile is let go and the binding read again.
    for (;;)
    {
        auto* candidate = slot.calls.load();

        // No counter means unbound: parameter stays null, nothing is counted and the caller uses
        // its fallback.
        if (candidate == nullptr)
            return;

        // The binding may have changed since the load, so a counter has to outlive the bindings
        // that used it.
        ++candidate->inFlight;
        auto* bound = slot.boundParameter.load();

        if (slot.calls.load() == candidate)
        {
            // While a slot is rebound within one instance the counter stays equal, yet bound may
            // be null for a moment; the caller then answers as if unbound.
            counter = candidate;
            parameter = bound;
            return;
        }

        --candidate->inFlight;
    }
}

RelayParameter::Forwarding::~Forwarding() noexcept
{
    if (counter != nullptr)
        --counter->inFlight;
}

void RelayParameter::bindTo (juce::AudioProcessorParameter& parameter, CallCounter& counter)
{
    follow (parameter);

    // When the same parameter is bound again, the listener list still holds this slot just once,
    // so removing it would silence the new binding.
    if (auto* previous = exchangeBinding (&parameter, &counter, parameter.getValue()); previous != nullptr && previous != &parameter)
        stopFollowing (*previous);
}

void RelayParameter::unbind()
{
    // The 0.0f is not stored, since exchangeBinding writes value only for a non-null parameter: a
    // slot at 0.7 stays at 0.7.
    if (auto* previous = exchangeBinding (nullptr, nullptr, 0.0f))
        stopFollowing (*previous);
}

void RelayParameter::follow (juce::AudioProcessorParameter& parameter)
{
    parameter.addListener (this);
}

juce::AudioProcessorParameter* RelayParameter::exchangeBinding (juce::AudioProcessorParameter* parameter,
                                                                CallCounter* counter,
                                                                float newValue) noexcept
{
    auto* previous = boundParameter.exchange (nullptr);
    calls = parameter != nullptr ? counter : nullptr;

    if (parameter != nullptr)
        value = newValue;

    // Published last, so a thread that sees the new parameter finds its counter and value already
    // in place.
    boundParameter = parameter;
    // A host value meant for the old parameter must not reach the new one. A mark left in
    // pendingSlots is harmless, as the handover skips a slot that is not pending.
    pending = false;

    {
        const juce::SpinLock::ScopedLockType scope (knownTextLock);
        lastKnownText.known = false; // the text belongs to the parameter relayed before
    }

    return previous;
}

void RelayParameter::stopFollowing (juce::AudioProcessorParameter& previous)
{
    // Once the listener is gone the parameter can report nothing more to this slot, so a
    // gesture still open now would never be ended by the target.
    previous.removeListener (this);

    // The flag is cleared as it is read, so a second call does not end the gesture again.
    if (gestureOpen.exchange (false))
        endChangeGesture();
}

float RelayParameter::getValue() const
{
    return value;
}

void RelayParameter::setValue (float newValue)
{
    // The handover takes the mark, clears pending and then loads value, so the stores run in the
    // opposite order. Marking first could use up the mark before pending is set.
    value = newValue;
    pending = true;

    if (pendingSlots != nullptr)
        pendingSlots->mark (slotIndex);
}

float RelayParameter::getDefaultValue() const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
        return parameter->getDefaultValue();

    return 0.0f;
}

juce::String RelayParameter::getName (int maximumLength) const
{
    const Forwarding forwarding (*this);

    // Cut again in case the target ignores the limit.
    if (auto* parameter = forwarding.parameter)
        return parameter->getName (maximumLength).substring (0, maximumLength);

    return unboundName.substring (0, maximumLength);
}

juce::String RelayParameter::getLabel() const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
        return parameter->getLabel();

    return {};
}

int RelayParameter::getNumSteps() const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
        return parameter->getNumSteps();

    return juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool RelayParameter::isDiscrete() const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
        return parameter->isDiscrete();

    return false;
}

bool RelayParameter::isBoolean() const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
        return parameter->isBoolean();

    return false;
}

juce::String RelayParameter::getText (float normalisedValue, int maximumLength) const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
    {
        if (answersOnAnyThread (*parameter))
            return parameter->getText (normalisedValue, maximumLength);

        const BoundedMessageManagerLock messageThread;

        if (messageThread.isLocked())
            return parameter->getText (normalisedValue, maximumLength);

        // With "-6 dB" cached for 0.5, a query for 0.5 gets that text, while 0.6 falls through to
        // "0.60".
        if (const auto known = knownText(); known.known && std::abs (known.textValue - normalisedValue) < valueTolerance)
            return known.text.substring (0, maximumLength);
    }

    return textWithoutTarget (normalisedValue, maximumLength);
}

float RelayParameter::getValueForText (const juce::String& text) const
{
    const Forwarding forwarding (*this);

    if (auto* parameter = forwarding.parameter)
    {
        if (answersOnAnyThread (*parameter))
            return parameter->getValueForText (text);

        const BoundedMessageManagerLock messageThread;

        if (messageThread.isLocked())
            return parameter->getValueForText (text);

        if (const auto known = knownText(); known.known && known.text == text)
            return known.textValue;
    }

    return valueWithoutTarget (text);
}

juce::String RelayParameter::textWithoutTarget (float normalisedValue, int) const
{
    return juce::String (normalisedValue, 2);
}

float RelayParameter::valueWithoutTarget (const juce::String& text) const
{
    // Text that does not start with a number gives 0.
    return text.getFloatValue();
}

void RelayParameter::refreshText()
{
    // Stays unknown for an unbound slot, so the swap then empties the cache.
    KnownText known;
    auto* parameter = boundParameter.load();

    // One that answers on any thread is asked by host threads themselves.
    if (parameter != nullptr && answersOnAnyThread (*parameter))
        return;

    // The target is asked before the spin lock is taken, so host threads wait only for the swap.
    if (parameter != nullptr)
        known = { parameter->getText (value, 1024), value, true };

    const juce::SpinLock::ScopedLockType scope (knownTextLock);
    std::swap (lastKnownText, known); // the old text is freed outside the lock
}

RelayParameter::KnownText RelayParameter::knownText() const
{
    const juce::SpinLock::ScopedLockType scope (knownTextLock);
    return lastKnownText;
}

void RelayParameter::parameterValueChanged (int, float newValue)
{
    // Stops echoes: after 0.5, a report of 0.5000005 changes nothing and leaves pending as it was.
    if (std::abs (newValue - value.load()) < valueTolerance)
        return;

    value = newValue;
    pending = false; // the target's own change wins over a host value not yet handed over

    // On other threads the old text stays cached, but its textValue no longer matches the new
    // value, so getText does not use it for that value.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshText();

    // Notifies listeners without going through setValue, which would mark the change for handover
    // back to the target.
    sendValueChangedMessageToListeners (newValue);
}

void RelayParameter::parameterGestureChanged (int, bool gestureIsStarting)
{
    gestureOpen = gestureIsStarting;

    if (gestureIsStarting)
        beginChangeGesture();
    else
        endChangeGesture();
}
} // namespace quarn::hosting
