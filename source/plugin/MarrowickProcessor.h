#pragma once

#include "MarrowickBuild.h"
#include "audio/AudioPath.h"
#include "hosting/BuildWatcher.h"
#include "hosting/LoadedTarget.h"
#include "hosting/MessageThreadDispatch.h"
#include "hosting/StateRefresh.h"
#include "slots/SlotRelay.h"
#include "state/ParkedChunk.h"
#include "status/Status.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

/** The plug-in instance a host creates: hosts one target plug-in from a private copy of its
    bundle, passes audio and MIDI through it, relays the slot parameters to it and keeps it
    live across rebuilds.

    What keeps a target alive is one object, a LoadedTarget (see there for its whole life): the
    processor holds the running one in `runningTarget`, and those swapped out, until the host
    calls forwarded into them are over, in `retiringTargets`.

    What the host hears, from the prepare to the blocks and the latency, is the audio path's
    (AudioPath): it points at the running target's instance from the swap on.

    Locks: `instanceLock` is always taken before the audio path's lock. The owners' own locks
    (the audio path's, the parked chunk's, the status reporter's) are held only inside their
    own calls. On a host thread, a path that calls into the hosted instance tries for the
    message-manager lock first (HostThreadLock), because the framework's hosting takes it
    inside those calls and the message thread may be waiting for `instanceLock`; when the
    message thread does not answer in time it does without the instance instead: a save takes
    `latestHostedState`, a prepare is left to the message thread, destruction hands the
    instance to the message thread.

    The timer and the asynchronous jobs run through `dispatch`, which outlives the processor
    until the message thread is done with it (see MessageThreadDispatch).

    The VST3 wrapper of the framework version we build against finds the client extensions by
    casting the processor itself, so the processor is also a `juce::VST3ClientExtensions` and
    answers `getPluginHasMainInput()` from `vst3Extensions`.
*/
class MarrowickProcessor : public juce::AudioProcessor,
                           public juce::VST3ClientExtensions,
                           private quarn::hosting::MessageThreadDispatch::Owner
{
public:
    //==============================================================================
    /** Follows the target and the status line; every callback comes on the message thread. */
    using Listener = quarn::hosting::Status::Listener;

    /** What our window shows, read at once. Message thread. */
    struct WindowState
    {
        juce::File targetBundle;         ///< the current target; empty with none
        bool targetRuns = false;         ///< whether an instance of it runs
        juce::String statusText;
        bool statusIsError = false;
        juce::String failureReason;      ///< why the failure in the status line happened, when known
        bool autoReload = true;
        int boundSlotCount = 0;
        int automatableCount = 0;
        bool newBuildAvailable = false;  ///< a build that auto reload would have loaded
        juce::int64 loadedAtMillis = 0;  ///< when the running target was loaded
        bool stateWaits = false;         ///< a target that failed keeps its state for its next build
    };

    /** Tells the VST3 wrapper whether the first input bus is a main input. */
    class Vst3Extensions : public juce::VST3ClientExtensions
    {
    public:
        bool getPluginHasMainInput() const override { return ! quarn::isInstrumentBuild; }
    };

    //==============================================================================
    MarrowickProcessor();
    ~MarrowickProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock; // double precision stays the framework's
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::VST3ClientExtensions* getVST3ClientExtensions();
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void processorLayoutsChanged() override;

    bool getPluginHasMainInput() const override;

    /** Hands the status report (see StatusReport.h) to a host that asks the plug-in's audio
        processor component for it. */
    int32_t queryIAudioProcessor (const Steinberg::TUID interfaceId, void** obj) override;

    /** What the host hears: see AudioPath. */
    quarn::hosting::AudioPath& getAudioPath() noexcept { return audio; }

    //==============================================================================
    /** Sets the status line and tells the observers. `reason` says why a failure happened, in
        words for the target's developer, after the message in `text`; a status set without
        one has none. Message thread only. */
    void setStatus (const juce::String& text, bool isError, const juce::String& reason = {});

    WindowState getWindowState() const;

    /** Whether a chunk the host gave waits to be applied on the message thread. Any thread. */
    bool isRestorePending() const { return ! parkedChunk.isEmpty(); }

    /** Which builds of the target the watcher has seen, runs and refused. Message thread. */
    quarn::hosting::BuildWatcher::Builds getWatchedBuilds() const { return buildWatcher.getBuilds(); }

    /** The hue our window's accent is drawn in, from the target's name; any thread. */
    float getAccentHue() const noexcept { return accentHue.load(); }

    //==============================================================================
    // The user's choices in our window. Message thread only.

    /** Turns auto reload on or off; turned on while a build waits for RELOAD, it loads it. */
    void setAutoReload (bool shouldReload);

    /** Before the bundle chooser opens: forgets a failed target with no state waiting, and
        shows a running target's name again in place of an error over it. */
    void clearFailureBeforeBrowsing();

    /** Shows the running target's name again in place of an error shown over it. */
    void showRunningTargetAgain();

    /** What the user chose in the bundle chooser: a bundle to load (the current target again
        retries a failed one with its waiting state), or anything else, which is refused. */
    void chooseTarget (const juce::File& chosen);

    void addObserver (Listener* listener) { status.addListener (listener); }
    void removeObserver (Listener* listener) { status.removeListener (listener); }

    //==============================================================================
    // The target's lifecycle. Message thread only.

    /** Loads `bundle` through a fresh private copy and swaps it in for the running target.
        `hostedState` (null or empty: none) is given to the new instance; `keepSlotBindings`
        keeps the slots on the same parameters when `bundle` is the current target. Returns
        whether the new instance runs; a failure has been reported through the status line,
        and a build that changed while it was copied is left to the watcher, to load once it
        has held still.
    */
    bool load (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings);

    /** Swaps in an instance created elsewhere, as load() does once it has created one: for
        targets without a bundle of their own, such as in-process plug-ins. */
    bool loadInstance (std::unique_ptr<juce::AudioPluginInstance> instance);

    /** Loads the current target's newest build with its current state and slot bindings. */
    void reload();

    /** load(), with the bundle copied on another thread: the message thread only checks the
        build now and opens the copy once it is made; a bundle that then runs becomes the
        target a fresh instance opens. `hostedState` is copied now. A load, a restore or an
        unload meanwhile wins, and the copy is deleted. What the user's pick from the browser
        does. */
    void loadInBackground (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings);

    /** reload(), copied on another thread as loadInBackground() does; the copy opens with the
        target's state as it is then. What the build watcher and the user's RELOAD do. */
    void reloadInBackground();

    /** Whether a loadInBackground() or reloadInBackground() is waiting for its copy. */
    bool isLoadUnderWay() const noexcept { return backgroundLoad != nullptr; }

    /** Forgets the target completely, in the settings file too. The user's UNLOAD. */
    void unload();

    /** Clears the error a failed load left while keeping the target, its waiting state and its
        slot bindings for its next build; with no current target it is unload(). */
    void dismissFailure();

    /** Detaches and deletes the hosted instance and its private copy, leaving the current
        target set. Safe to call with nothing loaded. */
    void releaseInstance (bool forgetSlotBindings);

    /** Ends the current target's run with `message` as an error, and `reason`, when known, as
        why. With `keepState` its state and slot bindings wait for the next load of the same
        target. The build with fingerprint `failedBuild` (empty: none) is the one that failed:
        the watcher does not load it again by itself. */
    void failAndUnload (const juce::String& failedBuild, const juce::String& message, bool keepState,
                        const juce::String& reason = {});

    /** Identifies a build of `bundle`: a lower-case hexadecimal hash of the paths, sizes and
        modification times of every file below its Contents folder, found as its private copy
        finds them (links the copy follows included; see BundleWalk), or an empty string when
        the bundle is missing or holds no files there. A tree the copy refuses hashes the files
        met before the refusal and then its reason: never empty, so that its load fails saying
        why rather than finding no bundle. */
    static juce::String fingerprintOf (const juce::File& bundle);

    /** The build watcher's work for one tick at millisecond counter `now`: refreshes latency
        and tail, unloads a target that refused the host's layout, and loads or announces a
        new build once its fingerprint has held still for a second. */
    void watchBuild (juce::uint32 now);

    /** Binds the slots to the automatable parameters of `instance` (null binds nothing).
        With `keepBindings`, every slot whose remembered parameter id the instance still has
        keeps it; the other parameters fill the free slots in order. Message thread. */
    void bindSlots (juce::AudioPluginInstance* instance, bool keepBindings);

    /** The slot parameter at `index` (0 to numSlots - 1), as the host sees it. */
    quarn::hosting::RelayParameter& getSlot (int index) const { return slots.getSlot (index); }

    /** The id of the target parameter each slot relays or waits for. Message thread. */
    const juce::StringArray& getSlotTargetIds() const noexcept { return slots.getTargetIds(); }

    /** Makes each slot remember the target parameter `ids` names, for the target's next load,
        as a restored project does. Message thread. */
    void rememberSlotTargetIds (const juce::StringArray& ids);

    /** Ends a target whose slots have been unbound (see LoadedTarget) as soon as no host call
        is being forwarded to one of its parameters any more: at once when none is, otherwise
        on a later timer tick. Never waits, so a forwarded call that needs the message thread
        can always finish. */
    void retireTarget (std::unique_ptr<quarn::hosting::LoadedTarget> target);

    /** retireTarget() for an instance made from the private copy `copy` (none: empty). */
    void retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy = {});

    /** The private copy the running target was loaded from; empty with none, or for an
        instance that came from elsewhere. Message thread. */
    juce::File getLoadedCopy() const { return runningTarget != nullptr ? runningTarget->getCopy() : juce::File(); }

    /** The running target's instance, or null. Read it on the message thread, or under
        `instanceLock`. */
    juce::AudioPluginInstance* hostedInstance() const noexcept
    {
        return runningTarget != nullptr ? &runningTarget->getInstance() : nullptr;
    }

    /** The per-user folder both builds share: the private copies and the settings files live
        there. Computed afresh on each call; never created here. */
    static juce::File getDataDirectory();

    /** Where the private copies of targets go, inside the data directory. */
    static juce::File getHotreloadFolder();

    /** The data directory of a plug-in whose executable is `executable`: the per-user
        application data folder for one inside a ".vst3" bundle, otherwise a "Marrowick Data"
        folder beside the executable. */
    static juce::File dataDirectoryFor (const juce::File& executable);

    /** The folder of the data directory where loads under way are recorded (LoadRecord.h). */
    static juce::File loadRecordFolder();

    /** This build's settings file inside the data directory. */
    static juce::File getSettingsFile();

    /** The value stored under `key` in this build's settings file, or an empty string. */
    static juce::String readSetting (const juce::String& key);

    /** Stores `value` under `key` in this build's settings file; an empty value removes the
        key. A setting that cannot be written is silently lost. */
    static void writeSetting (const juce::String& key, const juce::String& value);

    /** Remembers the bundle a fresh instance opens; an empty file forgets it. */
    static void rememberTarget (const juce::File& bundle);

    //==============================================================================
    // Members in the order that construction and destruction rely on.
private:
    /** The slot parameters; made first, and ended after every target they were bound to. */
    quarn::hosting::SlotRelay slots;

    /** The blocks and what the host prepared; made after the slots it feeds, gone before. */
    quarn::hosting::AudioPath audio;

public:
    std::atomic<float> accentHue;
    juce::VST3PluginFormat pluginFormat;

    /** The target the host hears; swapped under `instanceLock`, with the audio path's. */
    std::unique_ptr<quarn::hosting::LoadedTarget> runningTarget;

    /** Targets swapped out whose forwarded host calls are not over yet. Message thread. */
    std::vector<std::unique_ptr<quarn::hosting::LoadedTarget>> retiringTargets;
    juce::CriticalSection instanceLock;
    juce::File targetBundle;
    juce::MemoryBlock pendingHostedState;
    juce::int64 loadedAtMillis = 0;
    Vst3Extensions vst3Extensions;

    /** The bundle's path as the host's chunk gave it, kept for saves until it has loaded:
        see savedBundleText(). Under `instanceLock`. */
    juce::String restoredBundleText;

    /** The running target's state as the message thread last read it: after every load, after
        changes of the target and on ticks, as `stateRefresh` says. What a save on a host thread
        that cannot reach the target in time carries. Under `instanceLock`. */
    juce::MemoryBlock latestHostedState;

    /** When the message thread reads `latestHostedState` again. Message thread. */
    quarn::hosting::StateRefresh stateRefresh;

    /** Number of slot parameters the host sees. */
    static constexpr int numSlots = quarn::hosting::SlotPlan::numSlots;

    /** The build watcher's period. */
    static constexpr int tickMillis = 500;

    /** The tick, the deferred restore and the other jobs the message thread runs for us. */
    std::shared_ptr<quarn::hosting::MessageThreadDispatch> dispatch;

    /** A load whose copy is being made on another thread; message thread only. */
    struct BackgroundLoad;
    std::unique_ptr<BackgroundLoad> backgroundLoad;

private:
    /** The status line, its reporter for hosts and the listeners. */
    quarn::hosting::Status status;

    /** When a new build of the target has landed, and which builds ran or failed. */
    quarn::hosting::BuildWatcher buildWatcher;

    /** The host's latest chunk, until the message thread has applied it. */
    quarn::hosting::ParkedChunk parkedChunk;

    //==============================================================================
    void messageThreadTick() override;
    void runMessageThreadJobs (int jobs) override;
    void restorePendingState();
    void refuseChoice (const juce::String& message);
    void followTarget (juce::AudioPluginInstance& target);
    void stopFollowingTarget (juce::AudioPluginInstance& target);
    void readLatestHostedState();
    void refreshSlotTexts();
    void destroyTargets();
    void handTargetsToTheMessageThread();

    static BusesProperties busesOfThisBuild();
    void endIdleRetiringTargets();
    std::unique_ptr<quarn::hosting::LoadedTarget> ownTarget (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy);

    //==============================================================================
    // Loading, in the order it happens.
    using PrepareState = quarn::hosting::AudioPath::PrepareState;

    /** The steps of opening a private copy, in order. */
    enum class LoadStep
    {
        scan,    ///< find the plug-ins in the copy and choose one
        create,  ///< make the instance
        prepare, ///< negotiate its buses and prepare it as the host has prepared us
        state,   ///< give it its state
        swap,    ///< swap it in for the running target and bind the slots
        done
    };

    struct LoadAttempt;

    void beginLoad (LoadAttempt& attempt, const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings) const;
    bool runLoad (LoadAttempt& attempt);
    bool readyToCopy (LoadAttempt& attempt);
    bool loadCopy (LoadAttempt& attempt, const juce::String& fingerprintAfterCopy);
    bool openCopy (LoadAttempt& attempt, const juce::String& fingerprintAfterCopy);
    bool takeRemainingLoadSteps (LoadAttempt& attempt);
    bool takeLoadStep (LoadAttempt& attempt);
    bool scanCopy (LoadAttempt& attempt);
    bool createInstance (LoadAttempt& attempt);
    bool prepareInstance (LoadAttempt& attempt);
    bool giveState (LoadAttempt& attempt);
    bool swapIn (LoadAttempt& attempt);
    bool failLoad (LoadAttempt& attempt, const juce::String& message, const juce::String& reason = {});
    juce::MemoryBlock stateForReload() const;
    void startBackgroundLoad (std::unique_ptr<BackgroundLoad> pending, const juce::File& bundle, bool keepSlotBindings);
    void continueBackgroundLoad();
    void cancelBackgroundLoad();
    bool reportFailure (const LoadAttempt& attempt, const juce::String& message, const juce::String& reason = {});
    bool reportCopyFailure (const LoadAttempt& attempt);
    bool refuseOwnBuild (const LoadAttempt& attempt);
    bool waitForTheBuildToSettle (LoadAttempt& attempt, const juce::String& fingerprint);
    void finishSwap (std::unique_ptr<quarn::hosting::LoadedTarget> previous, bool preparedNow, LoadAttempt& attempt);
    juce::String busLayoutRefusal (const juce::File& bundle) const;

    //==============================================================================
    // Watching and persistence.
    void restoreFrom (const juce::XmlElement& state);

    //==============================================================================
    // Builds whose load never ended: see UnfinishedLoads.cpp.
    bool startTarget (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings);
    bool isUnfinishedBuild (const LoadAttempt& attempt) const;
    bool refuseUnfinishedBuild (const LoadAttempt& attempt);
    juce::String savedBundleText() const;
    void openRememberedTarget();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarrowickProcessor)
};
