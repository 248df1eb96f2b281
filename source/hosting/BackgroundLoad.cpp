#include "BundleCopier.h"
#include "Fingerprint.h"
#include "LoadAttempt.h"
#include "state/MarrowickSettings.h"

// A build is copied on another thread. The message thread, which is the host's UI thread
// once our window has been opened (and always on macOS and Windows), checks the build before
// and opens the copy once it is made, one step per turn of its loop, so that neither copying
// a large build nor opening it freezes the host's UI. A load, a restore or an unload that comes
// meanwhile wins: the load under way is dropped, with whatever it made of the build.

namespace quarn::hosting
{
using Dispatch = MessageThreadDispatch;

void TargetHost::loadInBackground (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    auto pending = std::make_unique<BackgroundLoad>();

    if (hostedState != nullptr)
        pending->hostedState = *hostedState;

    startBackgroundLoad (std::move (pending), bundle, keepSlotBindings);
}

void TargetHost::reloadInBackground (const juce::String& knownFingerprint)
{
    if (targetBundle == juce::File())
        return;

    auto pending = std::make_unique<BackgroundLoad>();
    pending->attempt.takesRunningState = true;
    pending->attempt.fingerprint = knownFingerprint;
    startBackgroundLoad (std::move (pending), targetBundle, true);
}

void TargetHost::startBackgroundLoad (std::unique_ptr<BackgroundLoad> pending, const juce::File& bundle, bool keepSlotBindings)
{
    cancelBackgroundLoad(); // this load wins
    beginLoad (pending->attempt, bundle, &pending->hostedState, keepSlotBindings);
    pending->attempt.takesStepsInTurns = true;

    if (! readyToCopy (pending->attempt))
        return;

    // The dispatch outlives the copier: the destructor ends the copier first.
    pending->copier = std::make_unique<BundleCopier> (pending->attempt.bundle, MarrowickSettings::getHotreloadFolder(),
                                                      fingerprintOf,
                                                      [jobs = dispatch.get()] { jobs->post (Dispatch::continueLoad); });
    backgroundLoad = std::move (pending);
}

void TargetHost::continueBackgroundLoad()
{
    // A copier that was dropped may have posted this for one that is still copying.
    if (backgroundLoad == nullptr || (backgroundLoad->copier != nullptr && ! backgroundLoad->copier->isDone()))
        return;

    // Held here while it takes a step: a failure cancels any load under way, this one too.
    auto pending = std::move (backgroundLoad);
    auto& attempt = pending->attempt;
    bool goesOn = false;

    if (pending->copier != nullptr)
    {
        const auto copied = pending->copier->take();
        pending->copier.reset();
        attempt.copy = copied.copy;
        attempt.copyFailure = copied.failure;
        goesOn = openCopy (attempt, copied.fingerprintAfter);
    }
    else
    {
        goesOn = takeLoadStep (attempt);
    }

    if (! goesOn)
        return;

    if (attempt.next == LoadStep::done)
    {
        if (! attempt.takesRunningState)
            MarrowickSettings::rememberTarget (attempt.bundle);

        return;
    }

    // The next step gets a turn of its own, unless a load that came meanwhile has won; a
    // helper the step waits for asks for it itself.
    if (backgroundLoad == nullptr)
    {
        backgroundLoad = std::move (pending);

        if (! backgroundLoad->attempt.waitsForHelper)
            dispatch->post (Dispatch::continueLoad);
    }
}

bool TargetHost::isCopying() const
{
    return backgroundLoad != nullptr && ! backgroundLoad->copier->isDone();
}

void TargetHost::cancelBackgroundLoad()
{
    backgroundLoad.reset();
}
} // namespace quarn::hosting
