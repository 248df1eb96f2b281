#include "TargetHost.h"
#include "TargetRestarts.h"

// What host threads leave to the message thread when it does not answer them in time (see
// HostThreadLock): preparing the target, and keeping what a save or a slot's text falls back
// on current: the target's state (see TargetChunk.cpp) and the text of each slot's value. What
// the target asks of its host: to be prepared again, to have its latency reported. The next
// step of a load under way, once its copy is made. And a look at the build, when the build
// watch has observed something or a build settles.

namespace quarn::hosting
{
using Dispatch = MessageThreadDispatch;

void TargetHost::runMessageThreadJobs (int jobs)
{
    if ((jobs & (Dispatch::prepareTarget | Dispatch::restartTarget)) != 0)
        audio.prepareAgain ((jobs & Dispatch::restartTarget) != 0, instanceLock);

    if ((jobs & Dispatch::restoreState) != 0)
        restorePendingState();

    if ((jobs & Dispatch::continueLoad) != 0)
        continueLoad();

    if ((jobs & Dispatch::lookAtBuild) != 0)
        lookAtTheBuild (bundleWatch->getClock().now());

    if ((jobs & Dispatch::followTargetLatency) != 0)
        audio.refreshLatencyAndTail();

    if ((jobs & Dispatch::readTargetState) != 0 && stateRefresh.changed())
        readLatestHostedState();

    if ((jobs & Dispatch::reportHelperClosings) != 0)
        reportHelperClosings();
}

void TargetHost::followTarget (juce::AudioPluginInstance& target)
{
    target.addListener (dispatch.get());
    TargetRestarts::follow (target);
}

void TargetHost::stopFollowingTarget (juce::AudioPluginInstance& target)
{
    TargetRestarts::forget (target);
    target.removeListener (dispatch.get());
}

void TargetHost::refreshSlotTexts()
{
    slots.refreshTexts();
}
} // namespace quarn::hosting
