#pragma once

#include "InstanceMaker.h"

#include "audio/AudioPath.h"
#include "bundles/BundleCopier.h"
#include "hosting/LoadRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace quarn::hosting
{
class IsolatedInstance;

/** One load of a build on its way, from its private copy to an instance ready to be swapped in
    for the running target: the copy, the check that the build held still while it was copied,
    the record that the build's own code runs, the scan, the choice of the plug-in, its creation
    (in this process or in a helper: see InstanceMaker), its prepare, its state and, for a target
    in a helper, the wait until the helper has carried all of that out and, with our window
    showing the target's editor, made the new one.

    Its owner (the target host) decides what is loaded and why (Plan), takes the steps (one per
    turn of the message loop, or all in one go for a load that must end at once), and does what
    comes of it: the swap of a ready instance, or the report of why the load ended. A step that
    waits for an answer of a helper's, or of the running target's, asks its owner to wake it.
    A newer load, a restore or an unload ends a load between any two steps: its owner destroys
    it. Whatever it still holds then was not swapped in, and goes with it: the instance, the
    helper, the copy with its module, then the record of the load.

    Message thread, but for what its Owner is told to do from another thread (wake()).
*/
class TargetLoad
{
public:
    /** What the owner decided: which build, and what the load is for. */
    struct Plan
    {
        juce::File bundle;
        juce::String fingerprint;            ///< of the bundle as it was checked, before the copy
        juce::MemoryBlock hostedState;       ///< given to the new instance (empty: none)
        bool keepSlotBindings = false;
        bool sameTarget = false;             ///< the bundle is the current target
        bool keepCurrent = false;            ///< a failure only shows its message: another target runs, or its state waits
        bool atStart = false;                ///< the processor opens a target as it starts
        bool takesRunningState = false;      ///< a reload: the running target's state as it is at the state step
        bool isolated = false;               ///< the target runs in a helper process of ours
    };

    /** What a load asks of its owner. Message thread, but for wake(). */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        /** How the host has prepared us now. */
        virtual AudioPath::PrepareState getPrepareState() const = 0;

        /** Gives the new instance the buses that fit ours; false when it takes none of them. */
        virtual bool negotiateBuses (juce::AudioPluginInstance& instance) = 0;

        /** Negotiates the new instance's buses and prepares it as `state` says; false when it
            refuses the layout. */
        virtual bool prepareNewInstance (juce::AudioPluginInstance& instance, const AudioPath::PrepareState& state) = 0;

        /** The running target's state as it is now, or nothing when it is being read (a target in
            a helper): wake() comes once it has been. */
        virtual std::optional<juce::MemoryBlock> runningStateNow() = 0;

        /** How many changes the running target has reported so far. */
        virtual int getTargetChanges() const = 0;

        /** Whether our window shows the running target's editor, so that a new target's editor
            in a helper is to be made before the swap. */
        virtual bool showsTargetEditor() const = 0;

        /** What the status says of a layout the new instance refused. */
        virtual juce::String busLayoutRefusal (const juce::File& bundle) const = 0;

        /** Asks for the load's next step. Any thread. */
        virtual void wake() = 0;
    };

    /** How a step went. */
    enum class Progress
    {
        goesOn, ///< the next step can be taken, in the next turn or now
        waits,  ///< the next step waits for an answer: wake() comes with it
        ready,  ///< the instance is ready to be swapped in: takeMade()
        ended   ///< the load is over without an instance: getEnd() says why
    };

    /** Why a load ended without an instance. */
    struct End
    {
        enum class How
        {
            failed,            ///< the build failed to open, in its own code or in ours
            notCopied,         ///< no copy could be made (reason: why)
            changedWhileCopied ///< the build changed while it was copied (fingerprintAfterCopy)
        };

        How how = How::failed;
        juce::String message, reason;
        std::optional<isolation::CrashReport> report; ///< where a helper crashed, when it could say
        juce::String fingerprintAfterCopy;
    };

    /** A ready load's instance, and what the swap needs of it. */
    struct Made
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::File copy;
        AudioPath::PrepareState snapshot;
    };

    TargetLoad (Owner& owner, Plan plan);
    ~TargetLoad();

    //==============================================================================
    /** Has the copy made on a thread of its own; the owner is woken once it is made. */
    void copyOnAThreadOfItsOwn (const juce::File& hotreloadFolder);

    /** Makes the copy now; false when `cancellation` stopped it (nothing is left of it). */
    bool copyNow (const juce::File& hotreloadFolder, const CopyCancellation* cancellation);

    /** Whether the copy is being made on its thread. */
    bool isCopying() const noexcept;

    /** A load of an instance made elsewhere (a plug-in in our process with no bundle of its
        own): it starts at the prepare, and has no copy. */
    void startWith (std::unique_ptr<juce::AudioPluginInstance> madeElsewhere);

    /** Takes the next step: see Progress. */
    Progress takeStep();

    /** Whether a load that was ready still is: a target in a helper may have crashed or stopped
        answering since. When not, it has ended, and getEnd() says why. */
    bool isStillReady();

    const Plan& getPlan() const noexcept { return plan; }
    const End& getEnd() const noexcept { return end; }

    /** The instance on its way, if made: for its failure, or to follow it before the swap. */
    juce::AudioPluginInstance* getInstance() const noexcept { return instance.get(); }

    /** The private copy, while the load holds it. */
    const juce::File& getCopy() const noexcept { return copy; }

    /** Once ready: the instance, its copy and how it was prepared, for the swap. */
    Made takeMade();

    /** For a reload, at the swap: gives the instance the running target's state again when the
        target changed since it was given (the user turned a knob of its editor between two
        turns), as the owner knows it now without waiting. */
    void catchUpWithTheRunningTarget (const juce::MemoryBlock& stateKnownNow);

private:
    enum class Step
    {
        open,         ///< take the copy once it is made
        scan,
        create,
        buses,        ///< a target in a helper: its buses, negotiated again once it has said what it takes
        prepare,
        runningState, ///< a reload: the running target's state, as it is now
        state,
        ready,        ///< a target in a helper: wait until it has carried out all it was asked
        editor,       ///< a target in a helper, with our window showing: its editor, made first
        done,         ///< ready to be swapped in, in a turn of its own
        over          ///< ended without an instance
    };

    Progress open();
    Progress scan();
    Progress create();
    Progress negotiateBuses();
    Progress prepare();
    Progress takeRunningState();
    Progress giveState();
    Progress waitForTheHelper();
    Progress makeTheEditor();
    Progress fail (juce::String message, juce::String reason, std::optional<isolation::CrashReport> report = {});
    Progress failed (const InstanceMaker::Step& step);
    Progress ended (End::How how, juce::String message, juce::String reason);
    IsolatedInstance* isolatedInstance() const noexcept;

    Owner& owner;
    const Plan plan;
    End end;

    std::unique_ptr<BundleCopier> copier;
    std::optional<BundleCopier::Result> copied;
    juce::File copy;
    std::optional<LoadRecord> record;

    std::unique_ptr<InstanceMaker> maker;
    juce::OwnedArray<juce::PluginDescription> found;
    const juce::PluginDescription* chosen = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    AudioPath::PrepareState snapshot {};
    std::optional<juce::AudioProcessor::BusesLayout> busesAtCreation;

    juce::MemoryBlock stateGiven;
    int changesAtState = 0;
    bool createAsked = false, editorAsked = false;

    Step next = Step::open;

    JUCE_DECLARE_NON_COPYABLE (TargetLoad)
};
} // namespace quarn::hosting
