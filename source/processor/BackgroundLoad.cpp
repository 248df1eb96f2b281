#include "BundleCopier.h"
#include "LoadAttempt.h"

// A build is copied on another thread. The message thread, which is the host's UI thread
// once our window has been opened (and always on macOS and Windows), checks the build before
// and opens the copy once it is made, so that copying a large build never freezes the host's
// UI. A load, a restore or an unload that comes meanwhile wins: the load under way is
// dropped, and the copy it made deleted.

using Dispatch = quarn::hosting::MessageThreadDispatch;

void MarrowickProcessor::loadInBackground (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    auto pending = std::make_unique<BackgroundLoad>();

    if (hostedState != nullptr)
        pending->hostedState = *hostedState;

    startBackgroundLoad (std::move (pending), bundle, keepSlotBindings);
}

void MarrowickProcessor::reloadInBackground()
{
    if (targetBundle == juce::File())
        return;

    auto pending = std::make_unique<BackgroundLoad>();
    pending->isReload = true;
    startBackgroundLoad (std::move (pending), targetBundle, true);
}

void MarrowickProcessor::startBackgroundLoad (std::unique_ptr<BackgroundLoad> pending, const juce::File& bundle, bool keepSlotBindings)
{
    cancelBackgroundLoad(); // this load wins
    beginLoad (pending->attempt, bundle, &pending->hostedState, keepSlotBindings);

    if (! readyToCopy (pending->attempt))
        return;

    // The dispatch outlives the copier: the destructor ends the copier first.
    pending->copier = std::make_unique<quarn::hosting::BundleCopier> (pending->attempt.bundle, getHotreloadFolder(), fingerprintOf,
                                                                       [jobs = dispatch.get()] { jobs->post (Dispatch::finishLoad); });
    backgroundLoad = std::move (pending);
}

void MarrowickProcessor::finishBackgroundLoad()
{
    // A copier that was dropped may have posted this for one that is still copying.
    if (backgroundLoad == nullptr || ! backgroundLoad->copier->isDone())
        return;

    const auto pending = std::move (backgroundLoad);
    const auto copied = pending->copier->take();
    pending->attempt.copy = copied.copy;
    pending->attempt.copyFailure = copied.failure;

    // The target's state as it is now: the user may have turned a knob while it copied.
    if (pending->isReload)
        pending->hostedState = stateForReload();

    if (loadCopy (pending->attempt, copied.fingerprintAfter) && ! pending->isReload)
        rememberTarget (pending->attempt.bundle);
}

void MarrowickProcessor::cancelBackgroundLoad()
{
    backgroundLoad.reset();
}
