#include "TargetHost.h"

// What the user's choices in our window do to the target: the window only asks.

namespace quarn::hosting
{
void TargetHost::setAutoReload (bool shouldReload)
{
    buildWatcher.setAutoReload (shouldReload);

    // Switched on while a build waits for RELOAD, the build loads at once.
    if (shouldReload)
        watchBuild (bundleWatch->getClock().now());
}

void TargetHost::clearFailureBeforeBrowsing()
{
    // A failed target whose state still waits stays current, to be retried with that state.
    if (hostedInstance() == nullptr && status.get().isError && pendingHostedState.isEmpty())
        unload();
    else
        showRunningTargetAgain();
}

void TargetHost::showRunningTargetAgain()
{
    if (hostedInstance() != nullptr && status.get().isError)
        setStatus (hostedInstance()->getName(), false);
}

void TargetHost::rememberSlotTargetIds (const juce::StringArray& ids)
{
    const juce::ScopedLock instanceScope (instanceLock);
    slots.setTargetIds (ids);
}

void TargetHost::chooseTarget (const juce::File& chosen)
{
    if (chosen == targetBundle)
    {
        // Choosing the running target again does not reload it; RELOAD does.
        if (hostedInstance() != nullptr)
        {
            showRunningTargetAgain();
            return;
        }

        if (chosen.isDirectory())
        {
            const auto waitingState = pendingHostedState;
            loadInBackground (chosen, &waitingState, true);
            return;
        }
    }

    // Copied off the message thread, which is the host's UI thread while our window is open.
    if (chosen.hasFileExtension (".vst3") && chosen.isDirectory())
    {
        loadInBackground (chosen, nullptr, false);
        return;
    }

    refuseChoice ("Not a .vst3 bundle: " + chosen.getFileName());
}

void TargetHost::refuseChoice (const juce::String& message)
{
    // A running target, or a failed one whose state waits, stays current.
    if (hostedInstance() != nullptr || ! pendingHostedState.isEmpty())
    {
        setStatus (message, true);
        return;
    }

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = juce::File();
        slots.forgetTargetIds();
    }

    setStatus (message, true);
    status.tellTargetChanged();
}
} // namespace quarn::hosting
