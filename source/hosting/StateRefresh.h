#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** When the message thread reads the running target's state again for the saves that cannot
    reach the target (a host thread whose message thread does not answer): how old such a save's
    state can be, against how much of the message thread, which is the host's UI thread once our
    window is open, the reading takes.

    A state read in under `cheapMillis` is read on the turn after each change the target reports
    and on every tick, as the message thread is then hardly held up. A larger one (megabytes of
    samples or models) is read at most every `costFactorOnChange` times as long as it takes after
    a change, and every `costFactor` times as long otherwise, and never more often than a tick:
    a 100 ms read costs the host's UI 2% of its time with no change, 10% while the user turns the
    target's knobs.

    Plain logic; the processor calls it on the message thread with the millisecond counter.
*/
class StateRefresh
{
public:
    static constexpr double cheapMillis = 5.0;
    static constexpr double costFactor = 50.0;
    static constexpr double costFactorOnChange = 10.0;

    /** The target reported a change. Returns whether to read its state now. */
    bool changed() noexcept
    {
        changedSinceRead = true;
        return lastReadMillis < cheapMillis;
    }

    /** Whether the tick at `now` is to read the state. */
    bool isDueAt (juce::uint32 now) const noexcept
    {
        if (! everRead || lastReadMillis < cheapMillis)
            return true;

        const auto sinceRead = (double) (juce::uint32) (now - readAt); // modulo 2^32
        return sinceRead >= lastReadMillis * (changedSinceRead ? costFactorOnChange : costFactor);
    }

    /** The state was read at `now` and took `millis`; also after a load, which reads it. A
        read's cost is the shorter of the last two: one slow read of a small state (the message
        thread preempted, say) does not make the next change wait a tick, and a state that
        really is large is known as large from its second read. */
    void read (juce::uint32 now, double millis) noexcept
    {
        readAt = now;
        lastReadMillis = everRead ? juce::jmin (previousReadMillis, millis) : millis;
        previousReadMillis = millis;
        changedSinceRead = false;
        everRead = true;
    }

private:
    juce::uint32 readAt = 0;
    double lastReadMillis = 0.0, previousReadMillis = 0.0;
    bool changedSinceRead = false, everRead = false;
};
} // namespace quarn::hosting
