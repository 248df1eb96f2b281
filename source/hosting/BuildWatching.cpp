#include "TargetHost.h"

// The build watcher, as the message thread drives it. The bundle's watch (BundleWatch) follows
// it on a thread of its own and posts a job whenever it has observed something; the message
// thread takes that, and loads a build (copied on another thread) or announces it once it has
// held still for a second, at that moment: a timer is set for it. Nothing here touches the file
// system. The tick, twice a second, keeps the host's latency and tail current and unloads a
// target that refused the layout the host switched to.

namespace quarn::hosting
{
void TargetHost::messageThreadTick()
{
    endIdleRetiringTargets();
    watchBuild (bundleWatch->getClock().now());

    if (const auto now = juce::Time::getMillisecondCounter(); stateRefresh.isDueAt (now))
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

    lookAtTheBuild (now);
}

void TargetHost::lookAtTheBuild (juce::uint32 now)
{
    bundleWatch->follow (targetBundle, getLoadedCopy());
    takeWhatTheWatchObserved();

    if (targetBundle == juce::File())
        return;

    if (! isLoadUnderWay())
    {
        switch (buildWatcher.look (now, hostedInstance() != nullptr))
        {
            case BuildWatcher::Verdict::load:     reloadInBackground (buildWatcher.getBuilds().seen); break;
            case BuildWatcher::Verdict::announce: status.tellStatusChanged(); break;
            case BuildWatcher::Verdict::nothing:  break;
        }
    }

    // A build that settles while a load is under way is taken once that load has ended.
    if (isLoadUnderWay())
        dispatch->postIn (MessageThreadDispatch::lookAtBuild, lookDuringLoadMillis);
    else if (const auto settles = buildWatcher.settlesAt(); settles.has_value() && (juce::int32) (*settles - now) > 0)
        dispatch->postIn (MessageThreadDispatch::lookAtBuild, (int) (juce::int32) (*settles - now));
}

void TargetHost::takeWhatTheWatchObserved()
{
    const auto seen = bundleWatch->latest();

    // What it saw of a bundle that is no longer the target means nothing to the watcher.
    if (seen.sequence == observationTaken || seen.bundle != targetBundle || targetBundle == juce::File())
        return;

    observationTaken = seen.sequence;

    if (seen.changing)
        buildWatcher.changing();
    else if (seen.walked)
        buildWatcher.saw (seen.fingerprint, seen.changedAt);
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
