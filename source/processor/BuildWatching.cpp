#include "MarrowickProcessor.h"

// The build watcher: twice a second the user's bundle is fingerprinted, and a build that has
// held still for a second is loaded (AUTO RELOAD, or nothing running; copied on another thread)
// or announced. The same tick keeps the host's latency and tail current and unloads a target
// that refused the layout the host switched to.

namespace
{
constexpr juce::uint32 settleMillis = 1000;

// Stale-copy cleanup deletes copies not modified for a day; a copy still running must never
// look like one.
constexpr juce::int64 copyRefreshMillis = 60 * 60 * 1000;
} // namespace

void MarrowickProcessor::messageThreadTick()
{
    deleteRetiredInstances();
    keepLoadedCopyFresh();
    watchBuild (juce::Time::getMillisecondCounter());
    readLatestHostedState();
    refreshSlotTexts();
}

void MarrowickProcessor::watchBuild (juce::uint32 now)
{
    if (hostedPlugin != nullptr)
    {
        if (! layoutAccepted)
        {
            failAndUnload (busLayoutRefusal (targetBundle), true);
            return;
        }

        refreshHostedLatencyAndTail();
    }

    if (targetBundle == juce::File() || isReloadUnderWay())
        return;

    const auto fingerprint = fingerprintOf (targetBundle);

    if (fingerprint != seenFingerprint)
    {
        seenFingerprint = fingerprint;
        seenChangedAt = now;
        return;
    }

    const auto settled = (juce::uint32) (now - seenChangedAt) >= settleMillis; // modulo 2^32

    if (fingerprint.isEmpty() || fingerprint == loadedFingerprint || fingerprint == refusedFingerprint || ! settled)
        return;

    if (autoReload || hostedPlugin == nullptr)
    {
        reloadInBackground();
    }
    else if (! newBuildAvailable)
    {
        newBuildAvailable = true;
        listeners.call ([] (Listener& l) { l.statusChanged(); });
    }
}

void MarrowickProcessor::reload()
{
    if (targetBundle == juce::File())
        return;

    const auto state = stateForReload();
    load (targetBundle, &state, true);
}

juce::MemoryBlock MarrowickProcessor::stateForReload() const
{
    auto state = pendingHostedState;

    if (hostedPlugin != nullptr)
    {
        state.reset();
        hostedPlugin->getStateInformation (state);
    }

    return state;
}

void MarrowickProcessor::refreshHostedLatencyAndTail()
{
    if (const auto latency = hostedPlugin->getLatencySamples(); latency != getLatencySamples())
        reportLatency (latency);

    hostedTailSeconds = hostedPlugin->getTailLengthSeconds();
}

void MarrowickProcessor::keepLoadedCopyFresh()
{
    const auto now = juce::Time::currentTimeMillis();

    if (loadedCopy == juce::File() || now - loadedCopyTouchedAt < copyRefreshMillis)
        return;

    loadedCopy.setLastModificationTime (juce::Time (now));
    loadedCopyTouchedAt = now;
}
