#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** A millisecond counter that wraps at 2^32, as juce::Time::getMillisecondCounter() counts:
    what the build watch stamps changes with and the build watcher is looked at by, so that a
    test can move their time itself. */
class MillisecondClock
{
public:
    virtual ~MillisecondClock() = default;

    /** Any thread. */
    virtual juce::uint32 now() const = 0;

    /** The system's: juce::Time::getMillisecondCounter(). */
    static const MillisecondClock& system();

private:
    class SystemClock;
};

class MillisecondClock::SystemClock final : public MillisecondClock
{
public:
    juce::uint32 now() const override { return juce::Time::getMillisecondCounter(); }
};

inline const MillisecondClock& MillisecondClock::system()
{
    static const SystemClock clock;
    return clock;
}
} // namespace quarn::hosting
