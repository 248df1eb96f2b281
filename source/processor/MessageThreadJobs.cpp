#include "MarrowickProcessor.h"

// What host threads leave to the message thread when it does not answer them in time (see
// HostThreadLock): preparing the target, and keeping what a save or a slot's text falls back
// on current: the target's state and the text of each slot's value, as last read here.

using Dispatch = quarn::hosting::MessageThreadDispatch;

void MarrowickProcessor::runMessageThreadJobs (int jobs)
{
    if ((jobs & Dispatch::prepareTarget) != 0)
        prepareTargetLeftToTheMessageThread();

    if ((jobs & Dispatch::restoreState) != 0)
        restorePendingState();

    if ((jobs & Dispatch::readTargetState) != 0)
        readLatestHostedState();
}

void MarrowickProcessor::prepareTargetLeftToTheMessageThread()
{
    int latency = 0;

    {
        const juce::ScopedLock instanceScope (instanceLock);
        const juce::SpinLock::ScopedLockType audioScope (audioLock);

        // A load, a release or a later prepare may have seen to it meanwhile.
        if (! hostedNeedsPrepare || ! prepared || hostedPlugin == nullptr)
            return;

        latency = prepareHostedPlugin();
        fadeInRemaining = fadeInLength; // it has been silent or dry meanwhile
    }

    if (latency != getLatencySamples())
        reportLatency (latency);
}

void MarrowickProcessor::readLatestHostedState()
{
    const juce::ScopedLock instanceScope (instanceLock);
    juce::MemoryBlock state;

    if (hostedPlugin != nullptr)
        hostedPlugin->getStateInformation (state);

    latestHostedState.swapWith (state);
}

void MarrowickProcessor::refreshSlotTexts()
{
    for (auto* slot : slots)
        slot->refreshText();
}
