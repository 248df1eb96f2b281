#include "BusNegotiation.h"
#include "HostedModules.h"
#include "LoadAttempt.h"
#include "LoadFailureReason.h"
#include "OwnBuild.h"
#include "PrivateCopy.h"

// Loading a target: a private copy of the bundle is scanned, the right plug-in created, given
// the host's prepare state and its own state, and only then swapped in for the running one
// under both locks. All the slow work happens while the audio thread keeps running the old
// target; the swap itself only exchanges pointers.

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

bool MarrowickProcessor::PrepareState::operator== (const PrepareState& other) const noexcept
{
    return prepared == other.prepared
        && layoutGeneration == other.layoutGeneration
        && (! prepared || (sampleRate == other.sampleRate && blockSize == other.blockSize));
}

//==============================================================================
bool MarrowickProcessor::load (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    LoadAttempt attempt;
    beginLoad (attempt, bundle, hostedState, keepSlotBindings);
    return runLoad (attempt);
}

void MarrowickProcessor::beginLoad (LoadAttempt& attempt, const juce::File& bundle,
                                    const juce::MemoryBlock* hostedState, bool keepSlotBindings) const
{
    attempt.bundle = bundle;
    attempt.hostedState = hostedState;
    attempt.keepSlotBindings = keepSlotBindings;
    attempt.sameTarget = bundle == targetBundle; // as the file system compares names
    attempt.keepCurrent = ! attempt.sameTarget && (hostedInstance() != nullptr || ! pendingHostedState.isEmpty());
}

bool MarrowickProcessor::runLoad (LoadAttempt& attempt)
{
    cancelBackgroundLoad(); // this load wins

    if (! readyToCopy (attempt))
        return false;

    const auto made = quarn::hosting::makePrivateCopy (attempt.bundle, getHotreloadFolder());
    attempt.copy = made.copy;
    attempt.copyFailure = made.failure;
    return loadCopy (attempt, fingerprintOf (attempt.bundle));
}

bool MarrowickProcessor::readyToCopy (LoadAttempt& attempt)
{
    const auto& bundle = attempt.bundle;

    if (quarn::hosting::isOwnBuild (bundle))
        return refuseOwnBuild (attempt);

    attempt.fingerprint = fingerprintOf (bundle);

    // From here a new target is the current one even if it fails, so that its next build is
    // picked up by the watcher.
    if (! attempt.keepCurrent)
    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = bundle;
        seenFingerprint = attempt.fingerprint;
    }

    if (attempt.fingerprint.isEmpty())
        return reportFailure (attempt, "Bundle not found: " + bundle.getFileName());

    if (attempt.atStart && isUnfinishedBuild (attempt))
        return refuseUnfinishedBuild (attempt);

    if (const auto hotreload = getHotreloadFolder(); ! hotreload.createDirectory())
        return reportFailure (attempt, "Cannot create " + hotreload.getFullPathName());

    return true;
}

bool MarrowickProcessor::loadCopy (LoadAttempt& attempt, const juce::String& fingerprintAfterCopy)
{
    if (attempt.copy == juce::File())
        return reportCopyFailure (attempt);

    // A build whose tools wrote again while we copied (a post-build copy, strip or signing
    // step) leaves a torn copy, which could even crash the host as it opens it.
    if (fingerprintAfterCopy != attempt.fingerprint)
        return waitForTheBuildToSettle (attempt, fingerprintAfterCopy);

    auto instance = createTarget (attempt);
    return instance != nullptr && installTarget (std::move (instance), attempt);
}

bool MarrowickProcessor::loadInstance (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    cancelBackgroundLoad();
    LoadAttempt attempt;
    attempt.sameTarget = targetBundle == juce::File();
    attempt.keepCurrent = ! attempt.sameTarget && (hostedInstance() != nullptr || ! pendingHostedState.isEmpty());
    attempt.snapshot = prepareStateNow();
    return installTarget (std::move (instance), attempt);
}

bool MarrowickProcessor::reportFailure (const LoadAttempt& attempt, const juce::String& message, const juce::String& reason)
{
    if (attempt.keepCurrent)
        setStatus (message, true, reason);
    else
        failAndUnload (message, attempt.sameTarget, reason);

    return false;
}

bool MarrowickProcessor::reportCopyFailure (const LoadAttempt& attempt)
{
    const auto message = "Copy failed: " + attempt.bundle.getFileName();

    // A rebuild of the running target that cannot be copied (a full disk, a file a build step
    // recreated while it was copied, a link the build left broken) leaves the target running.
    // The watcher leaves this build alone; the next build, or RELOAD, tries again.
    if (attempt.sameTarget && hostedInstance() != nullptr)
    {
        refusedFingerprint = attempt.fingerprint;
        setStatus (message, true, attempt.copyFailure);
        return false;
    }

    return reportFailure (attempt, message, attempt.copyFailure);
}

bool MarrowickProcessor::waitForTheBuildToSettle (LoadAttempt& attempt, const juce::String& fingerprint)
{
    quarn::hosting::discardCopy (attempt.copy);

    // Another target runs and this bundle did not become the current one: nothing would
    // follow it, so the user hears of it.
    if (attempt.keepCurrent)
        return reportFailure (attempt, "Copy failed: " + attempt.bundle.getFileName(), "the bundle changed while it was copied");

    // The watcher loads the build once it has held still, as it does any build, and the
    // running target, if any, carries on until then.
    seenFingerprint = fingerprint;
    seenChangedAt = juce::Time::getMillisecondCounter();
    return false;
}

bool MarrowickProcessor::refuseOwnBuild (const LoadAttempt& attempt)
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

    failAndUnload (message, false);
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> MarrowickProcessor::createTarget (LoadAttempt& attempt)
{
    // Each reason is looked for only once its failure has happened, never on the way of a load
    // that works; the copy must still be there while it is.
    const auto fail = [&] (const juce::String& message, const juce::String& reason) -> std::unique_ptr<juce::AudioPluginInstance>
    {
        quarn::hosting::discardCopy (attempt.copy);
        reportFailure (attempt, message, reason);
        return {};
    };

    const auto whyTheModuleFailed = [&] { return quarn::hosting::moduleFailureReason (attempt.copy, attempt.bundle); };

    // From here until the load ends, either way, the build's own code runs.
    attempt.record.emplace (loadRecordFolder(), attempt.bundle, attempt.fingerprint);

    // A target that throws while it is being made would take the host down with it: the
    // exception ends the load instead, and says what it was.
    juce::OwnedArray<juce::PluginDescription> found;
    juce::String thrown;

    try
    {
        pluginFormat.findAllTypesForFile (found, attempt.copy.getFullPathName());
    }
    catch (...)
    {
        thrown = quarn::hosting::thrownReason();
    }

    if (found.isEmpty())
        return fail ("No VST3 plugin in " + attempt.bundle.getFileName(), thrown.isNotEmpty() ? thrown : whyTheModuleFailed());

    const auto* chosen = chooseDescription (found);

    if (chosen == nullptr)
        return fail (isInstrumentBuild ? "Effects are not supported" : "Instruments are not supported",
                     quarn::hosting::otherKindReason (found, isInstrumentBuild));

    attempt.snapshot = prepareStateNow();
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    try
    {
        instance = pluginFormat.createInstanceFromDescription (*chosen, attempt.snapshot.sampleRate,
                                                               attempt.snapshot.blockSize, error);
    }
    catch (...)
    {
        thrown = quarn::hosting::thrownReason();
    }

    if (instance == nullptr)
        return fail ("Load failed: " + error, thrown.isNotEmpty() ? thrown : whyTheModuleFailed());

    return instance;
}

//==============================================================================
bool MarrowickProcessor::installTarget (std::unique_ptr<juce::AudioPluginInstance> instance, LoadAttempt& attempt)
{
    if (! negotiateBuses (*instance))
    {
        instance.reset();
        quarn::hosting::discardCopy (attempt.copy);
        return reportFailure (attempt, busLayoutRefusal (attempt.bundle));
    }

    const auto& snapshot = attempt.snapshot;
    instance->setNonRealtime (isNonRealtime());

    if (snapshot.prepared)
        instance->prepareToPlay (snapshot.sampleRate, snapshot.blockSize);

    if (attempt.hostedState != nullptr && ! attempt.hostedState->isEmpty())
        instance->setStateInformation (attempt.hostedState->getData(), (int) attempt.hostedState->getSize());

    quarn::hosting::InstrumentBlock block;

    if constexpr (isInstrumentBuild)
        block.prepare (*instance, snapshot.blockSize);

    const auto plan = quarn::hosting::planSlots (instance.get(), slotTargetIds, attempt.keepSlotBindings && attempt.sameTarget);

    // What a save that cannot reach the target carries, from the moment it runs.
    juce::MemoryBlock stateOfNewTarget;
    instance->getStateInformation (stateOfNewTarget);

    auto target = ownTarget (std::move (instance), std::exchange (attempt.copy, {}));

    listeners.call ([] (Listener& l) { l.hostedPluginAboutToChange(); });

    ReplacedParameters replaced;
    bool preparedNow = false;
    juce::MemoryBlock appliedState; // freed after the locks

    {
        const juce::ScopedLock instanceScope (instanceLock);
        followPlannedParameters (plan);

        {
            const juce::SpinLock::ScopedLockType audioScope (audioLock);
            const auto accepted = catchUpWithHost (target->getInstance(), block, snapshot);

            std::swap (runningTarget, target);
            std::swap (instrumentBlock, block);
            layoutAccepted = accepted;
            fadeInLength = juce::jmax (1, juce::roundToInt (sampleRate * 10.0 / 1000.0));
            fadeInRemaining = fadeInLength;
            replaced = exchangeSlotBindings (plan, runningTarget->getCallCounter());
            heldNotes.reset();
            sentNotes.releasePending = true;
            preparedNow = prepared;
            hostedNeedsPrepare = false; // prepared as the host is now, by the load or just above
        }

        // Nothing on the audio thread reads these; they only need to change with the swap for
        // whoever reads them under instanceLock.
        adoptSlotPlan (plan);
        std::swap (pendingHostedState, appliedState);
        latestHostedState.swapWith (stateOfNewTarget);
        targetBundle = attempt.bundle;
        restoredBundleText = {}; // a save writes the loaded bundle's full path from now on
    }

    stopFollowingReplaced (plan, replaced);
    finishSwap (std::move (target), preparedNow, attempt);
    return true;
}

bool MarrowickProcessor::catchUpWithHost (juce::AudioPluginInstance& instance,
                                          quarn::hosting::InstrumentBlock& block,
                                          const PrepareState& snapshot)
{
    // The host may have prepared or released us, or changed our layout, while the instance
    // was being made.
    if (PrepareState { sampleRate, blockSize, prepared, layoutGeneration } == snapshot)
        return true;

    if (snapshot.prepared)
        instance.releaseResources();

    if (! prepared)
        return true;

    const auto accepted = negotiateBuses (instance);
    instance.setNonRealtime (isNonRealtime());
    instance.prepareToPlay (sampleRate, blockSize);

    if constexpr (isInstrumentBuild)
        block.prepare (instance, blockSize);

    return accepted;
}

void MarrowickProcessor::finishSwap (std::unique_ptr<quarn::hosting::LoadedTarget> previous, bool preparedNow, LoadAttempt& attempt)
{
    seenFingerprint = attempt.fingerprint;
    announceBoundSlots();
    refreshSlotTexts();
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
    followTarget (*hostedInstance());

    if (previous != nullptr)
    {
        stopFollowingTarget (previous->getInstance());

        if (preparedNow)
            previous->getInstance().releaseResources();
    }

    retireTarget (std::move (previous));
    reportHostedLatencyAndTail();

    loadedFingerprint = attempt.fingerprint;
    refusedFingerprint = {};
    newBuildAvailable = false;
    loadedAtMillis = juce::Time::currentTimeMillis();

    setStatus (hostedInstance()->getName(), false);
    listeners.call ([] (Listener& l) { l.hostedPluginChanged(); });
}

//==============================================================================
bool MarrowickProcessor::negotiateBuses (juce::AudioPluginInstance& instance)
{
    if constexpr (isInstrumentBuild)
        return quarn::hosting::configureInstrumentBuses (*this, instance);
    else
        return quarn::hosting::configureBuses (*this, instance);
}

MarrowickProcessor::PrepareState MarrowickProcessor::prepareStateNow()
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    return { sampleRate, blockSize, prepared, layoutGeneration };
}

juce::String MarrowickProcessor::busLayoutRefusal (const juce::File& bundle) const
{
    return "Bus layout refused by " + bundle.getFileNameWithoutExtension()
         + " (" + getChannelLayoutOfBus (false, 0).getDescription() + ")";
}

void MarrowickProcessor::announceBoundSlots()
{
    for (auto* slot : slots)
        if (slot->boundParameter.load() != nullptr)
            slot->sendValueChangedMessageToListeners (slot->getValue());
}

void MarrowickProcessor::reportHostedLatencyAndTail()
{
    reportLatency (hostedInstance()->getLatencySamples());
    hostedTailSeconds = hostedInstance()->getTailLengthSeconds();
}
