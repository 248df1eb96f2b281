#include "bundles/Fingerprint.h"
#include "HostedModules.h"
#include "LoadRecord.h"
#include "bundles/OwnBuild.h"
#include "TargetHost.h"
#include "isolated/CrashDescriber.h"
#include "isolated/HelperClosings.h"
#include "isolated/IsolatedInstance.h"
#include "state/MarrowickSettings.h"

// Which build is loaded, and what comes of its load: the target host plans a load (the checks
// of the bundle, which target is current from then on), leaves its steps to a TargetLoad, one
// per turn of the message loop or all in one go, and swaps the instance in once it is ready,
// under both locks, or says why it ended without one. All the slow work happens while the
// audio thread keeps running the old target; the swap itself only exchanges pointers.

namespace quarn::hosting
{
using Dispatch = MessageThreadDispatch;

namespace
{
/** How long a load in one go waits for each answer it waits for, at most: a helper that has
    said nothing for that long fails its step before. */
constexpr int oneGoWaitMillis = 100;
} // namespace

//==============================================================================
bool TargetHost::load (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    auto plan = planLoad (bundle, hostedState, keepSlotBindings);
    return plan.has_value() && loadInOneGo (std::make_unique<TargetLoad> (asLoadOwner(), std::move (*plan)));
}

void TargetHost::loadInBackground (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    if (auto plan = planLoad (bundle, hostedState, keepSlotBindings))
        loadInTurns (std::move (*plan));
}

void TargetHost::reloadInBackground (const juce::String& knownFingerprint)
{
    if (targetBundle == juce::File())
        return;

    if (auto plan = planLoad (targetBundle, nullptr, true, false, knownFingerprint))
    {
        plan->takesRunningState = true;
        loadInTurns (std::move (*plan));
    }
}

bool TargetHost::startTarget (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    auto plan = planLoad (bundle, hostedState, keepSlotBindings, true);

    if (! plan.has_value())
        return false;

    // A restored project, or a new instance opening the target it remembers, loads in one go,
    // as the host is loading the project then; one in a helper takes its steps in turns, as the
    // message thread never waits for a helper.
    if (plan->isolated)
    {
        loadInTurns (std::move (*plan));
        return true;
    }

    return loadInOneGo (std::make_unique<TargetLoad> (asLoadOwner(), std::move (*plan)));
}

bool TargetHost::loadInstance (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    cancelLoad();
    TargetLoad::Plan plan;
    plan.sameTarget = targetBundle == juce::File();
    plan.keepCurrent = ! plan.sameTarget && (hostedInstance() != nullptr || ! pendingHostedState.isEmpty());

    auto made = std::make_unique<TargetLoad> (asLoadOwner(), std::move (plan));
    made->startWith (std::move (instance));
    return loadInOneGo (std::move (made));
}

//==============================================================================
std::optional<TargetLoad::Plan> TargetHost::planLoad (const juce::File& bundle, const juce::MemoryBlock* hostedState,
                                                      bool keepSlotBindings, bool atStart,
                                                      const juce::String& knownFingerprint)
{
    cancelLoad(); // this load wins

    TargetLoad::Plan plan;
    plan.bundle = bundle;
    plan.keepSlotBindings = keepSlotBindings;
    plan.sameTarget = bundle == targetBundle; // as the file system compares names
    plan.isolated = isolated;
    plan.atStart = atStart;
    plan.keepCurrent = ! plan.sameTarget && (hostedInstance() != nullptr || ! pendingHostedState.isEmpty());

    // An empty state is no state; the framework's copy of one would pass memcpy a null pointer.
    if (hostedState != nullptr && ! hostedState->isEmpty())
        plan.hostedState = *hostedState;

    if (isOwnBuild (bundle))
    {
        refuseOwnBuild (plan);
        return std::nullopt;
    }

    // The build watch walked it already when the watcher takes a build; the copy's own walk
    // afterwards still finds a build that changes meanwhile.
    plan.fingerprint = knownFingerprint.isNotEmpty() ? knownFingerprint : fingerprintOf (bundle);

    // From here a new target is the current one even if it fails, so that its next build is
    // picked up by the watcher.
    if (! plan.keepCurrent)
    {
        {
            const juce::ScopedLock instanceScope (instanceLock);
            targetBundle = bundle;
        }

        buildWatcher.tryingBuild (plan.fingerprint);
    }

    if (plan.fingerprint.isEmpty())
        return reportFailure (plan, "Bundle not found: " + bundle.getFileName());

    if (plan.atStart && LoadRecord::unfinishedLoadOf (MarrowickSettings::loadRecordFolder(), bundle, plan.fingerprint))
        return refuseUnfinishedBuild (plan);

    if (const auto hotreload = MarrowickSettings::getHotreloadFolder(); ! hotreload.createDirectory())
        return reportFailure (plan, "Cannot create " + hotreload.getFullPathName());

    return plan;
}

void TargetHost::loadInTurns (TargetLoad::Plan plan)
{
    // Copied off the message thread, which is the host's UI thread once our window is open.
    loadUnderWay = std::make_unique<TargetLoad> (asLoadOwner(), std::move (plan));
    loadUnderWay->copyOnAThreadOfItsOwn (MarrowickSettings::getHotreloadFolder());
}

bool TargetHost::loadInOneGo (std::unique_ptr<TargetLoad> load)
{
    // A host destroying us meanwhile cancels the copy, and waits for nothing more of it.
    if (load->getInstance() == nullptr && ! load->copyNow (MarrowickSettings::getHotreloadFolder(), &dispatch->stopSignal()))
        return false;

    inOneGo = true;
    const auto progress = takeEveryStep (*load);
    inOneGo = false;

    return finishLoad (std::move (load), progress);
}

TargetLoad::Progress TargetHost::takeEveryStep (TargetLoad& load)
{
    for (;;)
    {
        // A host destroying us meanwhile waits for this load: it ends at the next step.
        if (dispatch->isStopping())
            return TargetLoad::Progress::ended;

        const auto progress = load.takeStep();

        if (progress == TargetLoad::Progress::waits)
            wokenInOneGo.wait (oneGoWaitMillis);
        else if (progress != TargetLoad::Progress::goesOn)
            return progress;
    }
}

void TargetHost::continueLoad()
{
    if (loadUnderWay == nullptr)
        return;

    // Held here while it takes a step: a failure cancels any load under way, this one too.
    auto load = std::move (loadUnderWay);
    const auto progress = load->takeStep();

    if (progress == TargetLoad::Progress::ready || progress == TargetLoad::Progress::ended)
    {
        const auto remembered = ! load->getPlan().takesRunningState;
        const auto bundle = load->getPlan().bundle;

        if (finishLoad (std::move (load), progress) && remembered)
            MarrowickSettings::rememberTarget (bundle);

        return;
    }

    // The next step gets a turn of its own, unless a load that came meanwhile has won; one that
    // waits for an answer is woken when it comes.
    if (loadUnderWay == nullptr)
    {
        loadUnderWay = std::move (load);

        if (progress == TargetLoad::Progress::goesOn)
            dispatch->post (Dispatch::continueLoad);
    }
}

bool TargetHost::isCopying() const
{
    return loadUnderWay != nullptr && loadUnderWay->isCopying();
}

void TargetHost::cancelLoad()
{
    loadUnderWay.reset();
}

//==============================================================================
// What a load asks of us.

AudioPath::PrepareState TargetHost::getPrepareState() const
{
    return audio.getPrepareState();
}

bool TargetHost::negotiateBuses (juce::AudioPluginInstance& instance)
{
    return audio.negotiateBuses (instance);
}

bool TargetHost::prepareNewInstance (juce::AudioPluginInstance& instance, const AudioPath::PrepareState& state)
{
    return audio.prepareNewInstance (instance, state);
}

std::optional<juce::MemoryBlock> TargetHost::runningStateNow()
{
    auto* running = hostedInstance();

    if (running == nullptr)
        return pendingHostedState;

    // As it is now: the user may have turned a knob a moment ago. One in a helper is read
    // first, and we are woken once it has been.
    if (auto* isolatedTarget = dynamic_cast<IsolatedInstance*> (running))
        return isolatedTarget->currentStateOrRead ([this] { wake(); });

    juce::MemoryBlock state;
    running->getStateInformation (state);
    return state;
}

int TargetHost::getTargetChanges() const
{
    return dispatch->getTargetChanges();
}

bool TargetHost::showsTargetEditor() const
{
    // A load in one go cannot wait for an editor, which is made on the message thread.
    return ! inOneGo && processor.getActiveEditor() != nullptr;
}

juce::String TargetHost::busLayoutRefusal (const juce::File& bundle) const
{
    return "Bus layout refused by " + bundle.getFileNameWithoutExtension()
         + " (" + processor.getChannelLayoutOfBus (false, 0).getDescription() + ")";
}

void TargetHost::wake()
{
    wokenInOneGo.signal();
    dispatch->post (Dispatch::continueLoad);
}

//==============================================================================
bool TargetHost::finishLoad (std::unique_ptr<TargetLoad> load, TargetLoad::Progress progress)
{
    // A helper may have crashed or stopped answering between the load's last step and now.
    if (progress == TargetLoad::Progress::ready && load->isStillReady())
        return swapIn (*load);

    if (! dispatch->isStopping())
        reportEnd (std::move (load));

    return false;
}

void TargetHost::reportEnd (std::unique_ptr<TargetLoad> load)
{
    const auto plan = load->getPlan();
    const auto end = load->getEnd();

    switch (end.how)
    {
        case TargetLoad::End::How::notCopied:
            load.reset();
            reportCopyFailure (plan, end.reason);
            return;

        case TargetLoad::End::How::changedWhileCopied:
            load.reset();

            // Another target runs and this bundle did not become the current one: nothing would
            // follow it, so the user hears of it. Otherwise the watcher loads the build once it
            // has held still, as it does any build, and the running target carries on until then.
            if (plan.keepCurrent)
                reportFailure (plan, end.message, end.reason);
            else
                buildWatcher.buildChangedAt (end.fingerprintAfterCopy, juce::Time::getMillisecondCounter());

            return;

        case TargetLoad::End::How::failed:
            // The crash's modules are opened while the copy they came from is still there; what
            // was made of the build then goes before anyone hears of it, so that a failure never
            // leaves a copy behind whatever the status change sets off.
            describeCrash (end.report, load->getCopy(), plan.bundle, end.message, end.reason);
            load.reset();
            reportFailure (plan, end.message, end.reason);
            return;
    }
}

std::nullopt_t TargetHost::reportFailure (const TargetLoad::Plan& plan, const juce::String& message, const juce::String& reason)
{
    if (plan.keepCurrent)
        setStatus (message, true, reason);
    else
        failAndUnload (plan.fingerprint, message, plan.sameTarget, reason);

    return std::nullopt;
}

void TargetHost::reportCopyFailure (const TargetLoad::Plan& plan, const juce::String& reason)
{
    const auto message = "Copy failed: " + plan.bundle.getFileName();

    // A rebuild of the running target that cannot be copied (a full disk, a file a build step
    // recreated while it was copied, a link the build left broken) leaves the target running.
    // The watcher leaves this build alone; the next build, or RELOAD, tries again.
    if (plan.sameTarget && hostedInstance() != nullptr)
    {
        buildWatcher.refused (plan.fingerprint);
        setStatus (message, true, reason);
        return;
    }

    reportFailure (plan, message, reason);
}

void TargetHost::refuseOwnBuild (const TargetLoad::Plan& plan)
{
    const juce::String message ("Marrowick cannot host itself");

    if (plan.keepCurrent)
    {
        setStatus (message, true);
        return;
    }

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = juce::File();
    }

    failAndUnload ({}, message, false);
}

std::nullopt_t TargetHost::refuseUnfinishedBuild (const TargetLoad::Plan& plan)
{
    // A build that took the host down while it was loading is not loaded again by itself: see
    // LoadRecord. A new build or the user's RELOAD loads it as usual.
    return reportFailure (plan, "Last load of " + plan.bundle.getFileName() + " did not finish",
                          "The host stopped while this build was loading, so it is not loaded again by itself. "
                          "A new build, or RELOAD once this is dismissed, will try it again.");
}

//==============================================================================
bool TargetHost::swapIn (TargetLoad& load)
{
    // The running target changed since its state was given (the user turned a knob of its
    // editor between two turns): the new instance takes it as it is known now.
    if (load.getPlan().takesRunningState && hostedInstance() != nullptr)
        load.catchUpWithTheRunningTarget (knownStateOf (*hostedInstance()));

    const auto plan = load.getPlan();
    auto made = load.takeMade();
    const auto slotPlan = slots.plan (made.instance.get(), plan.keepSlotBindings && plan.sameTarget);

    // What a save that cannot reach the target carries, from the moment it runs.
    const auto readStart = juce::Time::getMillisecondCounterHiRes();
    auto stateOfNewTarget = knownStateOf (*made.instance);
    stateRefresh.read (juce::Time::getMillisecondCounter(), juce::Time::getMillisecondCounterHiRes() - readStart);

    followHelper (*made.instance, plan.bundle, made.copy);
    auto target = ownTarget (std::move (made.instance), std::move (made.copy));

    status.tellTargetAboutToChange();

    AudioPath::Exchange exchange;
    juce::MemoryBlock appliedState; // freed after the lock

    {
        const juce::ScopedLock instanceScope (instanceLock);
        slots.follow (slotPlan);
        exchange = audio.install (target->getInstance(), made.snapshot, slotPlan, target->getCallCounter());
        std::swap (runningTarget, target);

        // Nothing on the audio thread reads these; they only need to change with the swap for
        // whoever reads them under instanceLock.
        slots.adopt (slotPlan);
        std::swap (pendingHostedState, appliedState);
        latestHostedState.swapWith (stateOfNewTarget);
        targetBundle = plan.bundle;
        restoredBundleText = {}; // a save writes the loaded bundle's full path from now on
    }

    slots.stopFollowingReplaced (slotPlan, exchange.replaced);
    finishSwap (std::move (target), exchange.hostHadPrepared, plan.fingerprint);
    return true;
}

void TargetHost::finishSwap (std::unique_ptr<LoadedTarget> previous, bool preparedNow, const juce::String& fingerprint)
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

    buildWatcher.loaded (fingerprint);
    loadedAtMillis = juce::Time::currentTimeMillis();
    offlineBlocksWithoutTarget = 0;

    setStatus (hostedInstance()->getName(), false);
    status.tellTargetChanged();
}
} // namespace quarn::hosting
