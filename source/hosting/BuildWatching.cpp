#include "Fingerprint.h"
#include "TargetHost.h"

// The tick: twice a second the user's bundle is fingerprinted for the build watcher, and a
// build it takes is loaded (copied on another thread) or announced. The same tick keeps the
// host's latency and tail current and unloads a target that refused the layout the host
// switched to.

namespace quarn::hosting
{
void TargetHost::messageThreadTick()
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

void TargetHost::watchBuild (juce::uint32 now)
{
    if (hostedInstance() != nullptr)
    {
        if (! audio.isLayoutAccepted())
        {
            failAndUnload (buildWatcher.getLoadedFingerprint(), busLayoutRefusal (targetBundle), true);
            return;
        }

        audio.refreshLatencyAndTail();
    }

    if (targetBundle == juce::File() || isLoadUnderWay())
        return;

    switch (buildWatcher.look (fingerprintOf (targetBundle), now, hostedInstance() != nullptr))
    {
        case BuildWatcher::Verdict::load:     reloadInBackground(); break;
        case BuildWatcher::Verdict::announce: status.tellStatusChanged(); break;
        case BuildWatcher::Verdict::nothing:  break;
    }
}

void TargetHost::reload()
{
    if (targetBundle == juce::File())
        return;

    const auto state = stateForReload();
    load (targetBundle, &state, true);
}

juce::MemoryBlock TargetHost::stateForReload() const
{
    auto state = pendingHostedState;

    // As the target is now: the user may have turned a knob a moment ago.
    if (hostedInstance() != nullptr)
    {
        state.reset();
        hostedInstance()->getStateInformation (state);
    }

    return state;
}
} // namespace quarn::hosting
