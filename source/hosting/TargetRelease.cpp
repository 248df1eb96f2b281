#include "TargetHost.h"
#include "isolated/IsolatedInstance.h"
#include "state/MarrowickSettings.h"

// Taking a target out of service: releasing its instance (the common ground), failing with a
// message that may keep its state for the next attempt, the user's UNLOAD, which forgets the
// target altogether, and dismissing a failure, which forgets only the message.

namespace quarn::hosting
{
void TargetHost::releaseInstance (bool forgetSlotBindings)
{
    status.tellTargetAboutToChange();

    const auto plan = slots.unbound (forgetSlotBindings);
    std::unique_ptr<LoadedTarget> target;
    AudioPath::Exchange exchange;

    {
        const juce::ScopedLock instanceScope (instanceLock);
        exchange = audio.remove (plan);
        target = std::move (runningTarget);
        slots.adopt (plan);
        latestHostedState.reset();
    }

    slots.stopFollowingReplaced (plan, exchange.replaced);
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));

    if (target != nullptr)
    {
        stopFollowingTarget (target->getInstance());

        if (exchange.hostHadPrepared)
            target->releaseAsItGoes();
    }

    retireTarget (std::move (target));

    audio.reportLatencyAndTail();
    buildWatcher.targetEnded();
}

void TargetHost::failAndUnload (const juce::String& failedBuild, const juce::String& message, bool keepState,
                                        const juce::String& reason)
{
    cancelLoad();

    {
        const juce::ScopedLock instanceScope (instanceLock);

        if (! keepState)
        {
            pendingHostedState.reset();
            slots.forgetTargetIds();
        }
        else if (hostedInstance() != nullptr)
        {
            // Without an instance, a state restored from the project or kept by an earlier
            // failure goes on waiting.
            pendingHostedState = knownStateOf (*hostedInstance());
        }
    }

    if (hostedInstance() != nullptr)
        releaseInstance (! keepState);

    // The build that failed is not retried; the next different one is. A newer build the
    // watcher has seen meanwhile was never tried, so it is not refused with it.
    buildWatcher.targetFailed (failedBuild);

    setStatus (message, true, reason);
    status.tellTargetChanged();
}

void TargetHost::unload()
{
    cancelLoad();

    if (hostedInstance() == nullptr && targetBundle == juce::File() && ! status.get().isError)
        return;

    releaseInstance (true);

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = juce::File();
        pendingHostedState.reset();
    }

    buildWatcher.forgetBuilds();
    MarrowickSettings::rememberTarget ({});

    setStatus ("No target: press Browse", false);
    status.tellTargetChanged();
}

void TargetHost::dismissFailure()
{
    if (hostedInstance() != nullptr || ! status.get().isError)
        return;

    // Without a current target there is nothing to keep.
    if (targetBundle == juce::File())
    {
        unload();
        return;
    }

    // The target, its waiting state and its slot bindings stay: its next build loads with them.
    setStatus ("Waiting for a new build of " + targetBundle.getFileName(), false);
}
} // namespace quarn::hosting
