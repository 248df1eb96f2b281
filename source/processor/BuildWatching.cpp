#include "MarrowickProcessor.h"

// The build watcher: twice a second the user's bundle is fingerprinted, and a build that has
// held still for a second is loaded (AUTO RELOAD, or nothing running; copied on another thread)
// or announced. The same tick keeps the host's latency and tail current and unloads a target
// that refused the layout the host switched to.

namespace
{
constexpr juce::uint32 settleMillis = 1000;
} // namespace

void MarrowickProcessor::messageThreadTick()
{
    endIdleRetiringTargets();

    if (runningTarget != nullptr)
        runningTarget->keepCopyFresh (juce::Time::getCurrentTime());

    const auto now = juce::Time::getMillisecondCounter();
    watchBuild (now);

    if (stateRefresh.isDueAt (now))
        readLatestHostedState();

    refreshSlotTexts();
}

void MarrowickProcessor::watchBuild (juce::uint32 now)
{
    if (hostedInstance() != nullptr)
    {
        if (! layoutAccepted)
        {
            failAndUnload (loadedFingerprint, busLayoutRefusal (targetBundle), true);
            return;
        }

        refreshHostedLatencyAndTail();
    }

    if (targetBundle == juce::File() || isLoadUnderWay())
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

    if (autoReload || hostedInstance() == nullptr)
    {
        reloadInBackground();
    }
    else if (! newBuildAvailable)
    {
        newBuildAvailable = true;
        status.tellStatusChanged();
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

    if (hostedInstance() != nullptr)
    {
        state.reset();
        hostedInstance()->getStateInformation (state);
    }

    return state;
}

void MarrowickProcessor::refreshHostedLatencyAndTail()
{
    if (const auto latency = hostedInstance()->getLatencySamples(); latency != latencyToReport.load())
        reportLatency (latency);

    hostedTailSeconds = hostedInstance()->getTailLengthSeconds();
}
