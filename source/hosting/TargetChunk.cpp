#include "TargetHost.h"
#include "isolated/IsolatedInstance.h"

#include "threads/HostThreadLock.h"
#include "state/MarrowickSettings.h"

// What the host's chunk says of the target: filled in for a save on a host thread, from the
// target itself or from its state as the message thread last read it, and applied on the
// message thread, where loading belongs; the same deferred step opens the remembered target
// when the host restores nothing.

namespace quarn::hosting
{
void TargetHost::fillSave (StateChunk& chunk)
{
    if (fillSaveFromHelper (chunk))
        return;

    // A target is never asked for its state while the message thread replaces it.
    const HostThreadLock instanceScope (instanceLock, [this] { return hostedInstance() != nullptr; });
    fillSaveAround (chunk);

    // Copied with replaceAll: the framework's copy assignment hands memcpy a null
    // pointer for an empty block.
    if (hostedInstance() != nullptr && instanceScope.mayCallHostedInstance())
        hostedInstance()->getStateInformation (chunk.hostedState);
    else if (hostedInstance() != nullptr)
        chunk.hostedState.replaceAll (latestHostedState.getData(), latestHostedState.getSize());
    else
        chunk.hostedState.replaceAll (pendingHostedState.getData(), pendingHostedState.getSize());

    chunk.hasHostedState = hostedInstance() != nullptr || ! chunk.hostedState.isEmpty();
}

bool TargetHost::fillSaveFromHelper (StateChunk& chunk)
{
    // A target in a helper answers for its state by itself, within its own bound and without
    // the message thread; it is asked with no lock held, so that nothing else waits behind it.
    // Its call counter keeps it from being ended meanwhile.
    juce::AudioPluginInstance* target = nullptr;
    CallCounter* counter = nullptr;

    {
        const juce::ScopedLock instanceScope (instanceLock);

        if (runningTarget == nullptr || ! runningTarget->runsInAHelper() || runningTarget->getCallCounter() == nullptr)
            return false;

        target = &runningTarget->getInstance();
        counter = runningTarget->getCallCounter();
        ++counter->inFlight;
    }

    juce::MemoryBlock state;
    target->getStateInformation (state);
    --counter->inFlight;

    const juce::ScopedLock instanceScope (instanceLock);
    fillSaveAround (chunk);

    // Another target came meanwhile, or none runs any more: the save carries what it would.
    const auto& saved = hostedInstance() == target ? state : hostedInstance() != nullptr ? latestHostedState : pendingHostedState;
    chunk.hostedState.replaceAll (saved.getData(), saved.getSize());
    chunk.hasHostedState = hostedInstance() != nullptr || ! chunk.hostedState.isEmpty();
    return true;
}

void TargetHost::fillSaveAround (StateChunk& chunk) const
{
    chunk.bundle = savedBundleText();
    chunk.isolate = isolated;
    chunk.slotIds = slots.getTargetIds();
}

void TargetHost::readLatestHostedState()
{
    // Read with no lock held: the message thread is the only one that replaces the target, and
    // a host thread that calls into a target in our process holds the message thread meanwhile.
    // So a save never waits behind this read, whatever the target takes.
    juce::MemoryBlock state;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (hostedInstance() != nullptr)
        state = knownStateOf (*hostedInstance());

    stateRefresh.read (juce::Time::getMillisecondCounter(), juce::Time::getMillisecondCounterHiRes() - start);

    const juce::ScopedLock instanceScope (instanceLock);
    latestHostedState.swapWith (state);
}

void TargetHost::applyParkedChunk()
{
    dispatch->post (MessageThreadDispatch::restoreState);

    if (juce::MessageManager::existsAndIsCurrentThread())
        dispatch->runPostedJobsNow();
}

//==============================================================================
void TargetHost::restorePendingState()
{
    const auto parked = parkedChunk.copy();

    if (parked.chunk == nullptr)
    {
        if (hostedInstance() == nullptr && targetBundle == juce::File())
            openRememberedTarget();

        return;
    }

    restoreFrom (*parked.chunk);

    // Until the chunk has been applied, a save gives it back as the host gave it: the members
    // it fills are on their way from the previous target to the restored one meanwhile.
    parkedChunk.applied (parked.serial);
}

juce::String TargetHost::savedBundleText() const
{
    // A path that is not absolute was resolved against the working directory, which says
    // nothing about where the project's bundle is: the host's own text is kept until the
    // bundle it names has loaded.
    if (restoredBundleText.isNotEmpty() && StateChunk::bundleFile (restoredBundleText) == targetBundle)
        return restoredBundleText;

    return targetBundle.getFullPathName();
}

void TargetHost::restoreFrom (const juce::XmlElement& root)
{
    auto chunk = StateChunk::read (root, SlotRelay::numSlots);
    buildWatcher.setAutoReload (chunk.autoReload);
    isolated = chunk.isolate;
    const auto bundle = StateChunk::bundleFile (chunk.bundle);
    auto& hostedState = chunk.hostedState;
    cancelLoad(); // the project's target replaces whatever was on its way

    if (hostedInstance() != nullptr)
        releaseInstance (true);

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = bundle;
        restoredBundleText = chunk.bundle;
        pendingHostedState.replaceAll (hostedState.getData(), hostedState.getSize());
        slots.setTargetIds (chunk.slotIds);
    }

    buildWatcher.forgetBuilds();

    if (bundle != juce::File() && chunk.loaded)
    {
        if (bundle.isDirectory())
        {
            startTarget (bundle, &hostedState, true);
        }
        else
        {
            // The target, its state and its slots wait for the bundle to come back.
            setStatus ("Bundle not found: " + bundle.getFileName(), true);
            status.tellTargetChanged();
        }

        return;
    }

    {
        const juce::ScopedLock instanceScope (instanceLock);
        slots.forgetTargetIds();
        targetBundle = juce::File();
        pendingHostedState.reset();
    }

    // Told once the lock is free: an observer may take locks of its own or call back in.
    setStatus ("No target: press Browse", false);
    status.tellTargetChanged();
}

void TargetHost::openRememberedTarget()
{
    const auto remembered = MarrowickSettings::read ("target");

    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered))
        startTarget (juce::File (remembered), nullptr, false);
    else
        setStatus ("No target: press Browse", false);
}
} // namespace quarn::hosting
