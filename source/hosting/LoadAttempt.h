#pragma once

#include "BundleCopier.h"
#include "HelperSession.h"
#include "HostedModules.h"
#include "LoadRecord.h"
#include "TargetHost.h"

#include <optional>

namespace quarn::hosting
{
/** One call of load() on its way, from the flags it starts with to what it has made so far: the
    private copy, the plug-in found in it and the instance made from that. Whatever of these the
    attempt still holds when it goes was not swapped in, and goes with it: the instance, then the
    copy with its module, then the record of the load. Message thread. */
struct TargetHost::LoadAttempt
{
    LoadAttempt() = default;

    ~LoadAttempt()
    {
        instance.reset();
        helper.reset();
        discardCopy (copy);
        record.reset();
    }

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

    /** Why no copy was made, when none was (see CopyResult). */
    juce::String copyFailure;
    PrepareState snapshot {};

    /** Says, in the data directory, that this load is under way while the build's code runs;
        goes when the attempt ends. */
    std::optional<LoadRecord> record;

    /** The load runs the build in a helper process: the one its scan started, until the
        instance made there takes it over. */
    bool isolated = false;
    std::unique_ptr<HelperSession> helper;

    /** What the scan found in the copy, and the one chosen of it. */
    juce::OwnedArray<juce::PluginDescription> found;
    const juce::PluginDescription* chosen = nullptr;

    /** The new instance, from its creation until it is swapped in. */
    std::unique_ptr<juce::AudioPluginInstance> instance;

    /** The step to take next (see takeLoadStep()). */
    LoadStep next = LoadStep::scan;

    /** The load takes one step per turn of the message loop (a background load), rather than
        all of them in one go. */
    bool takesStepsInTurns = false;

    /** The step just taken waits for a helper, which asks for the next turn itself. */
    bool waitsForHelper = false;

    /** A reload: the new instance is given the running target's state as it is at that step,
        read into `runningState`, with the count of changes the target had reported then. */
    bool takesRunningState = false;
    juce::MemoryBlock runningState;
    int runningChangesAtState = 0;

    JUCE_DECLARE_NON_COPYABLE (LoadAttempt)
};

/** A load whose bundle is being copied on another thread (loadInBackground(),
    reloadInBackground()), and then opened one step per turn of the message loop. */
struct TargetHost::BackgroundLoad
{
    /** What `attempt.hostedState` points at for a load that is given a state. */
    juce::MemoryBlock hostedState;

    LoadAttempt attempt;

    /** Null once the copy has been taken. */
    std::unique_ptr<BundleCopier> copier;
};
} // namespace quarn::hosting
