#pragma once

#include "BundleCopier.h"
#include "LoadRecord.h"
#include "MarrowickProcessor.h"

#include <optional>

/** One call of load() on its way, from the flags it starts with to what it has made so far. */
struct MarrowickProcessor::LoadAttempt
{
    juce::File bundle;
    const juce::MemoryBlock* hostedState = nullptr;
    bool keepSlotBindings = false;

    /** The bundle is the current target. */
    bool sameTarget = false;

    /** A failure only shows its message: another target runs, or its restored state waits. */
    bool keepCurrent = false;

    /** The load opens a target as the processor starts (a new instance, a restored project),
        not one the user or a new build asked for: a build whose last load never ended is not
        tried again. */
    bool atStart = false;

    juce::String fingerprint;
    juce::File copy;

    /** Why no copy was made, when none was (see quarn::hosting::CopyResult). */
    juce::String copyFailure;
    PrepareState snapshot {};

    /** Says, in the data directory, that this load is under way while the build's code runs;
        goes when the attempt ends. */
    std::optional<quarn::hosting::LoadRecord> record;
};

/** A load whose bundle is being copied on another thread (loadInBackground(),
    reloadInBackground()). */
struct MarrowickProcessor::BackgroundLoad
{
    /** What `attempt.hostedState` points at. */
    juce::MemoryBlock hostedState;

    /** A reload: `hostedState` is the target's state once the copy is made. */
    bool isReload = false;

    LoadAttempt attempt;
    std::unique_ptr<quarn::hosting::BundleCopier> copier;
};
