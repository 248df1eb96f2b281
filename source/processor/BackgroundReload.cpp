#include "BundleCopier.h"
#include "LoadAttempt.h"

// A new build is copied on another thread. The message thread, which is the host's UI thread
// once our window has been opened (and always on macOS and Windows), checks the build before
// and opens the copy once it is made, so that copying a large build never freezes the host's
// UI. A load, a restore or an unload that comes meanwhile wins: the reload under way is
// dropped, and the copy it made deleted.

using Dispatch = quarn::hosting::MessageThreadDispatch;

void MarrowickProcessor::reloadInBackground()
{
    if (targetBundle == juce::File())
        return;

    cancelBackgroundReload();
    auto pending = std::make_unique<BackgroundReload>();
    beginLoad (pending->attempt, targetBundle, &pending->hostedState, true);

    if (! readyToCopy (pending->attempt))
        return;

    // The dispatch outlives the copier: the destructor ends the copier first.
    pending->copier = std::make_unique<quarn::hosting::BundleCopier> (pending->attempt.bundle, getHotreloadFolder(), fingerprintOf,
                                                                       [jobs = dispatch.get()] { jobs->post (Dispatch::finishReload); });
    backgroundReload = std::move (pending);
}

void MarrowickProcessor::finishBackgroundReload()
{
    // A copier that was dropped may have posted this for one that is still copying.
    if (backgroundReload == nullptr || ! backgroundReload->copier->isDone())
        return;

    const auto pending = std::move (backgroundReload);
    const auto copied = pending->copier->take();
    pending->attempt.copy = copied.copy;

    // The target's state as it is now: the user may have turned a knob while it copied.
    pending->hostedState = stateForReload();
    loadCopy (pending->attempt, copied.fingerprintAfter);
}

void MarrowickProcessor::cancelBackgroundReload()
{
    backgroundReload.reset();
}
