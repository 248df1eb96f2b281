#pragma once

#include "bundles/Fingerprint.h"
#include "plugin/MarrowickProcessor.h"

#include <atomic>

namespace testkit
{
/** A clock for the build watch and its watcher that moves only when the test moves it. */
class TestClock final : public quarn::hosting::MillisecondClock
{
public:
    explicit TestClock (juce::uint32 start) : value (start) {}

    juce::uint32 now() const override { return value.load(); }
    void advance (juce::uint32 millis) noexcept { value += millis; }

private:
    std::atomic<juce::uint32> value;
};

/** Waits, dispatching nothing, until `watch` has walked `bundle` as it is now: its newest
    observation is of that bundle, done changing, with the fingerprint fingerprintOf() finds
    there. */
inline bool watchHasSeen (const quarn::hosting::BundleWatch& watch, const juce::File& bundle, int timeoutMillis = 10000)
{
    const auto expected = quarn::hosting::fingerprintOf (bundle);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMillis;

    for (;;)
    {
        const auto seen = watch.latest();

        if (seen.bundle == bundle && seen.walked && ! seen.changing && seen.fingerprint == expected)
            return true;

        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (1);
    }
}

/** watchHasSeen() of the processor's target bundle. The watch follows the target from now, if
    it did not yet, as the next look at the build would have it do. */
inline bool watchHasCaughtUp (MarrowickProcessor& processor, int timeoutMillis = 10000)
{
    auto& host = processor.getTargetHost();
    host.getBundleWatch().follow (host.getTargetBundle(), host.getLoadedCopy());
    return watchHasSeen (host.getBundleWatch(), host.getTargetBundle(), timeoutMillis);
}
} // namespace testkit
