#include "Fingerprint.h"
#include "IsolatedInstance.h"
#include "HostedModules.h"
#include "LoadAttempt.h"
#include "LoadFailureReason.h"
#include "OwnBuild.h"
#include "PrivateCopy.h"
#include "plugin/MarrowickBuild.h"
#include "state/MarrowickSettings.h"

// Loading a target: a private copy of the bundle is scanned, the right plug-in created, given
// the host's prepare state and its own state, and only then swapped in for the running one
// under both locks. All the slow work happens while the audio thread keeps running the old
// target; the swap itself only exchanges pointers.

namespace quarn::hosting
{
using quarn::isInstrumentBuild;

namespace
{
bool isFxCategory (const juce::String& category)
{
    return juce::StringArray::fromTokens (category, "|", {}).contains ("Fx");
}

// The instrument build hosts instruments; the effect build effects, and instruments that also
// call themselves effects.
const juce::PluginDescription* chooseDescription (const juce::OwnedArray<juce::PluginDescription>& found)
{
    for (auto* description : found)
    {
        if constexpr (isInstrumentBuild)
        {
            if (description->isInstrument)
                return description;
        }
        else if (! description->isInstrument || isFxCategory (description->category))
        {
            return description;
        }
    }

    return nullptr;
}
} // namespace

//==============================================================================
bool TargetHost::load (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    LoadAttempt attempt;
    beginLoad (attempt, bundle, hostedState, keepSlotBindings);
    return runLoad (attempt);
}

void TargetHost::beginLoad (LoadAttempt& attempt, const juce::File& bundle,
                                    const juce::MemoryBlock* hostedState, bool keepSlotBindings) const
{
    attempt.bundle = bundle;
    attempt.hostedState = hostedState;
    attempt.keepSlotBindings = keepSlotBindings;
    attempt.sameTarget = bundle == targetBundle; // as the file system compares names
    attempt.isolated = isolated;
    attempt.keepCurrent = ! attempt.sameTarget && (hostedInstance() != nullptr || ! pendingHostedState.isEmpty());
}

bool TargetHost::runLoad (LoadAttempt& attempt)
{
    cancelBackgroundLoad(); // this load wins

    if (! readyToCopy (attempt))
        return false;

    // A host destroying us meanwhile cancels the copy, and waits for nothing more of it.
    const auto made = makePrivateCopy (attempt.bundle, MarrowickSettings::getHotreloadFolder(), &dispatch->stopSignal());

    if (made.cancelled)
        return false;

    attempt.copy = made.copy;
    attempt.copyFailure = made.failure;
    return loadCopy (attempt, fingerprintOf (attempt.bundle));
}

bool TargetHost::readyToCopy (LoadAttempt& attempt)
{
    const auto& bundle = attempt.bundle;

    if (isOwnBuild (bundle))
        return refuseOwnBuild (attempt);

    // The build watch walked it already when the watcher takes a build; the copy's own walk
    // afterwards still finds a build that changes meanwhile.
    if (attempt.fingerprint.isEmpty())
        attempt.fingerprint = fingerprintOf (bundle);

    // From here a new target is the current one even if it fails, so that its next build is
    // picked up by the watcher.
    if (! attempt.keepCurrent)
    {
        {
            const juce::ScopedLock instanceScope (instanceLock);
            targetBundle = bundle;
        }

        buildWatcher.tryingBuild (attempt.fingerprint);
    }

    if (attempt.fingerprint.isEmpty())
        return reportFailure (attempt, "Bundle not found: " + bundle.getFileName());

    if (attempt.atStart && isUnfinishedBuild (attempt))
        return refuseUnfinishedBuild (attempt);

    if (const auto hotreload = MarrowickSettings::getHotreloadFolder(); ! hotreload.createDirectory())
        return reportFailure (attempt, "Cannot create " + hotreload.getFullPathName());

    return true;
}

bool TargetHost::loadCopy (LoadAttempt& attempt, const juce::String& fingerprintAfterCopy)
{
    return openCopy (attempt, fingerprintAfterCopy) && takeRemainingLoadSteps (attempt);
}

bool TargetHost::takeRemainingLoadSteps (LoadAttempt& attempt)
{
    while (attempt.next != LoadStep::done)
    {
        // A host destroying us meanwhile waits for this load: it ends at the next step.
        if (dispatch->isStopping() || ! takeLoadStep (attempt))
            return false;
    }

    return true;
}

bool TargetHost::openCopy (LoadAttempt& attempt, const juce::String& fingerprintAfterCopy)
{
    if (attempt.copy == juce::File())
        return reportCopyFailure (attempt);

    // A build whose tools wrote again while we copied (a post-build copy, strip or signing
    // step) leaves a torn copy, which could even crash the host as it opens it.
    if (fingerprintAfterCopy != attempt.fingerprint)
        return waitForTheBuildToSettle (attempt, fingerprintAfterCopy);

    // From here until the load ends, either way, the build's own code runs.
    attempt.record.emplace (MarrowickSettings::loadRecordFolder(), attempt.bundle, attempt.fingerprint);
    return true;
}

bool TargetHost::takeLoadStep (LoadAttempt& attempt)
{
    switch (attempt.next)
    {
        case LoadStep::scan:    attempt.next = LoadStep::create;  return scanCopy (attempt);
        case LoadStep::create:  attempt.next = LoadStep::prepare; return createInstance (attempt);
        case LoadStep::prepare: attempt.next = LoadStep::state;   return prepareInstance (attempt);
        case LoadStep::state:   attempt.next = attempt.isolated ? LoadStep::ready : LoadStep::swap; return giveState (attempt);
        case LoadStep::ready:   attempt.next = LoadStep::swap;    return waitForTheHelper (attempt);
        case LoadStep::swap:    attempt.next = LoadStep::done;    return swapIn (attempt);
        case LoadStep::done:    break;
    }

    jassertfalse;
    return false;
}

bool TargetHost::loadInstance (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    cancelBackgroundLoad();
    LoadAttempt attempt;
    attempt.sameTarget = targetBundle == juce::File();
    attempt.keepCurrent = ! attempt.sameTarget && (hostedInstance() != nullptr || ! pendingHostedState.isEmpty());
    attempt.snapshot = audio.getPrepareState();
    attempt.instance = std::move (instance);
    attempt.next = LoadStep::prepare;
    return takeRemainingLoadSteps (attempt);
}

bool TargetHost::reportFailure (const LoadAttempt& attempt, const juce::String& message, const juce::String& reason)
{
    if (attempt.keepCurrent)
        setStatus (message, true, reason);
    else
        failAndUnload (attempt.fingerprint, message, attempt.sameTarget, reason);

    return false;
}

bool TargetHost::failLoad (LoadAttempt& attempt, const juce::String& message, const juce::String& reason)
{
    // What was made of the build goes before anyone hears of it, so that a failure never
    // leaves a copy behind whatever the status change sets off.
    attempt.instance.reset();
    discardCopy (attempt.copy);
    return reportFailure (attempt, message, reason);
}

bool TargetHost::reportCopyFailure (const LoadAttempt& attempt)
{
    const auto message = "Copy failed: " + attempt.bundle.getFileName();

    // A rebuild of the running target that cannot be copied (a full disk, a file a build step
    // recreated while it was copied, a link the build left broken) leaves the target running.
    // The watcher leaves this build alone; the next build, or RELOAD, tries again.
    if (attempt.sameTarget && hostedInstance() != nullptr)
    {
        buildWatcher.refused (attempt.fingerprint);
        setStatus (message, true, attempt.copyFailure);
        return false;
    }

    return reportFailure (attempt, message, attempt.copyFailure);
}

bool TargetHost::waitForTheBuildToSettle (LoadAttempt& attempt, const juce::String& fingerprint)
{
    discardCopy (attempt.copy);

    // Another target runs and this bundle did not become the current one: nothing would
    // follow it, so the user hears of it.
    if (attempt.keepCurrent)
        return reportFailure (attempt, "Copy failed: " + attempt.bundle.getFileName(), "the bundle changed while it was copied");

    // The watcher loads the build once it has held still, as it does any build, and the
    // running target, if any, carries on until then.
    buildWatcher.buildChangedAt (fingerprint, juce::Time::getMillisecondCounter());
    return false;
}

bool TargetHost::refuseOwnBuild (const LoadAttempt& attempt)
{
    const juce::String message ("Marrowick cannot host itself");

    if (attempt.keepCurrent)
    {
        setStatus (message, true);
        return false;
    }

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = juce::File();
    }

    failAndUnload ({}, message, false);
    return false;
}

//==============================================================================
// The steps of opening a copy, each of which runs the build's own code. A load the user picks
// or a build the watcher sees takes one step per turn of the message loop, which is the host's
// UI thread once our window is open; a load that must end at once (load(), a restored project)
// takes them all in one go. Each reason is looked for only once its failure has happened, never
// on the way of a load that works; the copy must still be there while it is.

bool TargetHost::scanCopy (LoadAttempt& attempt)
{
    if (! (attempt.isolated ? scanCopyInHelper (attempt) : scanCopyHere (attempt)))
        return false;

    attempt.chosen = chooseDescription (attempt.found);

    if (attempt.chosen == nullptr)
        return failLoad (attempt, isInstrumentBuild ? "Effects are not supported" : "Instruments are not supported",
                         otherKindReason (attempt.found, isInstrumentBuild));

    return true;
}

bool TargetHost::scanCopyHere (LoadAttempt& attempt)
{
    // A target that throws while it is being looked at or made would take the host down with
    // it: the exception ends the load instead, and says what it was.
    juce::String thrown;

    try
    {
        pluginFormat.findAllTypesForFile (attempt.found, attempt.copy.getFullPathName());
    }
    catch (...)
    {
        thrown = thrownReason();
    }

    if (attempt.found.isEmpty())
        return failLoad (attempt, "No VST3 plugin in " + attempt.bundle.getFileName(),
                         thrown.isNotEmpty() ? thrown : moduleFailureReason (attempt.copy, attempt.bundle));

    return true;
}

bool TargetHost::createInstance (LoadAttempt& attempt)
{
    attempt.snapshot = audio.getPrepareState();

    if (attempt.isolated)
        return createInstanceInHelper (attempt);

    juce::String error, thrown;

    try
    {
        attempt.instance = pluginFormat.createInstanceFromDescription (*attempt.chosen, attempt.snapshot.sampleRate,
                                                                       attempt.snapshot.blockSize, error);
    }
    catch (...)
    {
        thrown = thrownReason();
    }

    if (attempt.instance == nullptr)
        return failLoad (attempt, "Load failed: " + error,
                         thrown.isNotEmpty() ? thrown : moduleFailureReason (attempt.copy, attempt.bundle));

    return true;
}

bool TargetHost::prepareInstance (LoadAttempt& attempt)
{
    if (! audio.prepareNewInstance (*attempt.instance, attempt.snapshot))
        return failLoad (attempt, busLayoutRefusal (attempt.bundle));

    return true;
}

bool TargetHost::giveState (LoadAttempt& attempt)
{
    // A reload takes the running target's state as it is now: the user may have turned a knob
    // while the build was copied and opened.
    if (attempt.takesRunningState)
    {
        attempt.runningState = stateForReload();
        attempt.hostedState = &attempt.runningState;
        attempt.runningChangesAtState = dispatch->getTargetChanges();
    }

    if (attempt.hostedState != nullptr && ! attempt.hostedState->isEmpty())
        attempt.instance->setStateInformation (attempt.hostedState->getData(), (int) attempt.hostedState->getSize());

    return true;
}

bool TargetHost::waitForTheHelper (LoadAttempt& attempt)
{
    auto* isolatedInstance = dynamic_cast<IsolatedInstance*> (attempt.instance.get());
    attempt.waitsForHelper = false;

    if (isolatedInstance == nullptr || isolatedInstance->isReady() || isolatedInstance->hasFailed())
        return true;

    // A load in one go waits here, as it would for a target in our process; one that takes a
    // step per turn takes this step again once the helper is ready, or has failed.
    if (! attempt.takesStepsInTurns)
    {
        isolatedInstance->waitUntilReady (std::chrono::milliseconds (IsolatedInstance::longRequestMillis));
        return true;
    }

    attempt.next = LoadStep::ready;
    attempt.waitsForHelper = true;
    isolatedInstance->whenReady ([jobs = dispatch.get()] { jobs->post (MessageThreadDispatch::continueLoad); });
    return true;
}

bool TargetHost::swapIn (LoadAttempt& attempt)
{
    // A helper that crashed or stopped answering on the way in (its prepare, its state).
    if (const auto* isolatedInstance = dynamic_cast<const IsolatedInstance*> (attempt.instance.get());
        isolatedInstance != nullptr && isolatedInstance->hasFailed())
    {
        const auto failure = isolatedInstance->getFailure();
        return failLoadInHelper (attempt, failure.kind, failure.reason, failure.report);
    }

    // The running target changed since its state was given (the user turned a knob of its
    // editor between the two turns): the new instance takes it as it is now.
    if (attempt.takesRunningState && dispatch->getTargetChanges() != attempt.runningChangesAtState)
        giveState (attempt);

    const auto plan = slots.plan (attempt.instance.get(), attempt.keepSlotBindings && attempt.sameTarget);

    // What a save that cannot reach the target carries, from the moment it runs.
    const auto readStart = juce::Time::getMillisecondCounterHiRes();
    auto stateOfNewTarget = knownStateOf (*attempt.instance);
    stateRefresh.read (juce::Time::getMillisecondCounter(), juce::Time::getMillisecondCounterHiRes() - readStart);

    auto target = ownTarget (std::move (attempt.instance), std::exchange (attempt.copy, {}));

    status.tellTargetAboutToChange();

    AudioPath::Exchange exchange;
    juce::MemoryBlock appliedState; // freed after the lock

    {
        const juce::ScopedLock instanceScope (instanceLock);
        slots.follow (plan);
        exchange = audio.install (target->getInstance(), attempt.snapshot, plan, target->getCallCounter());
        std::swap (runningTarget, target);

        // Nothing on the audio thread reads these; they only need to change with the swap for
        // whoever reads them under instanceLock.
        slots.adopt (plan);
        std::swap (pendingHostedState, appliedState);
        latestHostedState.swapWith (stateOfNewTarget);
        targetBundle = attempt.bundle;
        restoredBundleText = {}; // a save writes the loaded bundle's full path from now on
    }

    slots.stopFollowingReplaced (plan, exchange.replaced);
    finishSwap (std::move (target), exchange.hostHadPrepared, attempt);
    return true;
}

void TargetHost::finishSwap (std::unique_ptr<LoadedTarget> previous, bool preparedNow, LoadAttempt& attempt)
{
    slots.announceBound();
    slots.refreshTexts();
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
    followTarget (*hostedInstance());

    if (previous != nullptr)
    {
        stopFollowingTarget (previous->getInstance());

        if (preparedNow)
            previous->releaseAsItGoes();
    }

    retireTarget (std::move (previous));
    audio.reportLatencyAndTail();

    buildWatcher.loaded (attempt.fingerprint);
    loadedAtMillis = juce::Time::currentTimeMillis();

    setStatus (hostedInstance()->getName(), false);
    status.tellTargetChanged();
}

//==============================================================================
juce::String TargetHost::busLayoutRefusal (const juce::File& bundle) const
{
    return "Bus layout refused by " + bundle.getFileNameWithoutExtension()
         + " (" + processor.getChannelLayoutOfBus (false, 0).getDescription() + ")";
}
} // namespace quarn::hosting
