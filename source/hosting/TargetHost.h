#pragma once

#include "watch/BuildWatcher.h"
#include "watch/BundleWatch.h"
#include "isolated/HelperFailure.h"
#include "hosting/LoadedTarget.h"
#include "threads/MessageThreadDispatch.h"
#include "hosting/StateRefresh.h"
#include "hosting/load/TargetLoad.h"
#include "audio/AudioPath.h"
#include "slots/SlotRelay.h"
#include "state/ParkedChunk.h"
#include "state/StateChunk.h"
#include "status/Status.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quarn::hosting
{
class CrashDescriber;
class HelperClosings;
class IsolatedInstance;

/** The target's life around the processor: which bundle is the target, the running and the
    retiring LoadedTargets (see there for one target's whole life), loading through private
    copies (on another thread for the user's picks and new builds), the records of loads under
    way, following what the target asks of its host, the build watcher (told by the bundle's
    own watch, which follows it on a thread of its own), applying the host's chunk, and the
    target's state as it waits for a load or as last read for saves.

    Threads and locks:
    - everything is the message thread's, through the dispatch's timer and jobs, except the
      build watch's thread (see BundleWatch), which only posts a job when it has observed
      something, and the two entries host threads call: prepare() and fillSave(). They are
      bounded: each holds
      `instanceLock` only with the message thread's answer or without calling into the target
      (see HostThreadLock), so a host whose UI waits for them is never held up by it;
    - `instanceLock` guards what those entries read: the running target, the bundle and its
      restored text, the waiting and the latest state, the slots' remembered ids. The message
      thread writes them only under it, and reads them without it as their only writer. It is
      taken before the audio path's lock and never while holding it;
    - the swap into and out of the audio path happens under `instanceLock`, so that a host
      thread holding it sees the same target the audio path plays.

    The slots, the audio path, the status line, the build watcher and the parked chunk are the
    processor's; this borrows them for its whole life, which ends before theirs.
*/
class TargetHost : private MessageThreadDispatch::Owner,
                   private TargetLoad::Owner
{
public:
    /** The owners this borrows. */
    struct Owners
    {
        juce::AudioProcessor& processor;   ///< what the host sees: layout and parameter info
        SlotRelay& slots;
        AudioPath& audio;
        Status& status;
        BuildWatcher& buildWatcher;
        ParkedChunk& parkedChunk;
    };

    /** Removes stale private copies and starts the message thread's tick, which first applies
        the host's chunk or opens the remembered target. */
    explicit TargetHost (Owners owners);

    /** Ends the tick and the load under way, then every target: here, or on the message thread
        when this is a host thread the message thread does not answer in time. */
    ~TargetHost() override;

    //==============================================================================
    // Host threads: the bounded entries.

    /** The host's prepare, passed on to the audio path; a prepare of the target the message
        thread has to do is posted to it. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Fills a save's target, its state and the slots' ids. The target is asked for its state
        when the message thread answers in time; otherwise the save carries the state the
        message thread last read. */
    void fillSave (StateChunk& chunk);

    /** Has the message thread apply the chunk the host parked: at once when this is it. */
    void applyParkedChunk();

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
        target's state as it is then. What the build watcher and the user's RELOAD do; the
        watcher gives the fingerprint the build watch found (empty: the bundle is walked for
        it here), so that the message thread does not walk the bundle again. */
    void reloadInBackground (const juce::String& knownFingerprint = {});

    /** Whether a loadInBackground() or reloadInBackground() is on its way. */
    bool isLoadUnderWay() const noexcept { return loadUnderWay != nullptr; }

    /** Whether the copy of the load under way is still being made, on its own thread. */
    bool isCopying() const;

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

    /** The build watcher's work for one tick at `now` on the build watch's clock: refreshes
        latency and tail, unloads a target that refused the host's layout, takes what the build
        watch has observed, and loads or announces a new build once its fingerprint has held
        still for a second. Touches no file. */
    void watchBuild (juce::uint32 now);

    /** Binds the slots to the automatable parameters of `instance` (null binds nothing): see
        SlotRelay::bind(). */
    void bindSlots (juce::AudioPluginInstance* instance, bool keepBindings);

    /** Makes each slot remember the target parameter `ids` names, for the target's next load,
        as a restored project does. */
    void rememberSlotTargetIds (const juce::StringArray& ids);

    /** Ends a target whose slots have been unbound (see LoadedTarget) as soon as no host call
        is being forwarded to one of its parameters any more: at once when none is, otherwise
        on a later timer tick. Never waits, so a forwarded call that needs the message thread
        can always finish. */
    void retireTarget (std::unique_ptr<LoadedTarget> target);

    /** retireTarget() for an instance made from the private copy `copy` (none: empty). */
    void retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy = {});

    /** Sets the status line, with when the running target was loaded. */
    void setStatus (const juce::String& text, bool isError, const juce::String& reason = {});

    //==============================================================================
    // The user's choices in our window.

    /** Turns auto reload on or off; turned on while a build waits for RELOAD, it loads it. */
    void setAutoReload (bool shouldReload);

    /** Runs the target in a helper process of ours (on) or in the host's process (off). A
        running target is loaded again the other way, with its state and slot bindings. New
        instances start with the choice made last. */
    void setIsolated (bool shouldIsolate);

    /** Whether targets run in a helper process. Any thread. */
    bool isIsolated() const noexcept { return isolated.load(); }

    /** The process id of the helper the running target runs in; 0 when it runs in the host's
        process, or none runs. */
    int getHelperPid() const;

    /** Whether the running target's helper was refused real-time priority for its blocks. */
    bool helperLacksRealtimePriority() const;

    /** Before the bundle chooser opens: forgets a failed target with no state waiting, and
        shows a running target's name again in place of an error over it. */
    void clearFailureBeforeBrowsing();

    /** Shows the running target's name again in place of an error shown over it. */
    void showRunningTargetAgain();

    /** What the user chose in the bundle chooser: a bundle to load (the current target again
        retries a failed one with its waiting state), or anything else, which is refused. */
    void chooseTarget (const juce::File& chosen);

    //==============================================================================
    // What there is to see. Message thread.

    /** The running target's instance, or null. Also on a thread holding `instanceLock`. */
    juce::AudioPluginInstance* hostedInstance() const noexcept
    {
        return runningTarget != nullptr ? &runningTarget->getInstance() : nullptr;
    }

    /** The private copy the running target was loaded from; empty with none, or for an
        instance that came from elsewhere. */
    juce::File getLoadedCopy() const { return runningTarget != nullptr ? runningTarget->getCopy() : juce::File(); }

    /** The current target's bundle; empty with none. */
    const juce::File& getTargetBundle() const noexcept { return targetBundle; }

    /** When the running target was loaded, in milliseconds since 1970. */
    juce::int64 getLoadedAtMillis() const noexcept { return loadedAtMillis; }

    /** The state a failed or restored target keeps for its next load; empty with none. */
    const juce::MemoryBlock& getWaitingState() const noexcept { return pendingHostedState; }

    /** How many swapped-out targets wait for host calls forwarded into them to end. */
    int getRetiringCount() const noexcept { return (int) retiringTargets.size(); }

    /** The jobs the message thread runs for us, for tests that need them run or stopped. */
    MessageThreadDispatch& getDispatch() const noexcept { return *dispatch; }

    /** What follows the target's bundle for the build watcher, and its clock. */
    BundleWatch& getBundleWatch() const noexcept { return *bundleWatch; }

    /** The tick's period: latency and tail, the layout, the state saves fall back on. The build
        watcher looks whenever the build watch observes something and when a build settles. */
    static constexpr int tickMillis = 500;

    /** While a load is under way, how often the build watcher looks again for a build that
        settled meanwhile. */
    static constexpr int lookDuringLoadMillis = 50;

private:
    juce::AudioProcessor& processor;
    SlotRelay& slots;
    AudioPath& audio;
    Status& status;
    BuildWatcher& buildWatcher;
    ParkedChunk& parkedChunk;

    /** See the locks above. */
    juce::CriticalSection instanceLock;

    /** The target the host hears; swapped under `instanceLock`, with the audio path's. */
    std::unique_ptr<LoadedTarget> runningTarget;

    /** Targets swapped out whose forwarded host calls are not over yet. */
    std::vector<std::unique_ptr<LoadedTarget>> retiringTargets;

    /** The current target; under `instanceLock`. */
    juce::File targetBundle;

    /** The state a target that has not loaded yet is to start with; under `instanceLock`. */
    juce::MemoryBlock pendingHostedState;

    juce::int64 loadedAtMillis = 0;

    /** The bundle's path as the host's chunk gave it, kept for saves until it has loaded:
        see savedBundleText(). Under `instanceLock`. */
    juce::String restoredBundleText;

    /** The running target's state as the message thread last read it: after every load, after
        changes of the target and on ticks, as `stateRefresh` says. What a save on a host thread
        that cannot reach the target in time carries. Under `instanceLock`. */
    juce::MemoryBlock latestHostedState;

    /** Whether new loads run the target in a helper process; read by saves on host threads. */
    std::atomic<bool> isolated { false };

    /** When the message thread reads `latestHostedState` again. */
    StateRefresh stateRefresh;

    /** The tick, the deferred restore and the other jobs the message thread runs for us. */
    std::shared_ptr<MessageThreadDispatch> dispatch;

    /** The load on its way, one step per turn of the message loop. */
    std::unique_ptr<TargetLoad> loadUnderWay;

    /** A load in one go waits for the answers it needs on this, not on the message loop. */
    juce::WaitableEvent wokenInOneGo;
    bool inOneGo = false;

    /** Follows the target's bundle on a thread of its own; ends before `dispatch`, to which it
        posts. */
    std::unique_ptr<BundleWatch> bundleWatch;

    /** The sequence of the build watch's observation the build watcher was last told. */
    juce::uint32 observationTaken = 0;

    /** Finishes the reason of a crash of an isolated target: where it happened. */
    std::unique_ptr<CrashDescriber> crashDescriber;

    /** Blocks of offline renders the running isolated target did not answer in time. */
    int offlineBlocksWithoutTarget = 0;

    /** Helpers that ended badly as they closed, shared with their watching threads. */
    std::shared_ptr<HelperClosings> helperClosings;

    //==============================================================================
    void messageThreadTick() override;
    void runMessageThreadJobs (int jobs) override;
    void lookAtTheBuild (juce::uint32 now);
    void takeWhatTheWatchObserved();
    void restorePendingState();
    void refuseChoice (const juce::String& message);
    void followTarget (juce::AudioPluginInstance& target);
    void stopFollowingTarget (juce::AudioPluginInstance& target);
    void readLatestHostedState();
    void refreshSlotTexts();
    void destroyTargets();
    void handTargetsToTheMessageThread();
    void endIdleRetiringTargets();
    std::unique_ptr<LoadedTarget> ownTarget (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy);

    //==============================================================================
    // Loading: see TargetLoading.cpp.
    std::optional<TargetLoad::Plan> planLoad (const juce::File& bundle, const juce::MemoryBlock* hostedState,
                                              bool keepSlotBindings, bool atStart = false,
                                              const juce::String& knownFingerprint = {});
    void loadInTurns (TargetLoad::Plan plan);
    bool loadInOneGo (std::unique_ptr<TargetLoad> load);
    TargetLoad::Progress takeEveryStep (TargetLoad& load);
    void continueLoad();
    void cancelLoad();
    bool finishLoad (std::unique_ptr<TargetLoad> load, TargetLoad::Progress progress);
    void reportEnd (std::unique_ptr<TargetLoad> load);
    std::nullopt_t reportFailure (const TargetLoad::Plan& plan, const juce::String& message, const juce::String& reason = {});
    void reportCopyFailure (const TargetLoad::Plan& plan, const juce::String& reason);
    void refuseOwnBuild (const TargetLoad::Plan& plan);
    std::nullopt_t refuseUnfinishedBuild (const TargetLoad::Plan& plan);
    bool swapIn (TargetLoad& load);
    void finishSwap (std::unique_ptr<LoadedTarget> previous, bool preparedNow, const juce::String& fingerprint);
    juce::MemoryBlock stateForReload() const;
    bool startTarget (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings);

    // TargetLoad::Owner
    TargetLoad::Owner& asLoadOwner() noexcept { return *this; }
    AudioPath::PrepareState getPrepareState() const override;
    bool negotiateBuses (juce::AudioPluginInstance& instance) override;
    bool prepareNewInstance (juce::AudioPluginInstance& instance, const AudioPath::PrepareState& state) override;
    std::optional<juce::MemoryBlock> runningStateNow() override;
    int getTargetChanges() const override;
    bool showsTargetEditor() const override;
    juce::String busLayoutRefusal (const juce::File& bundle) const override;
    void wake() override;

    //==============================================================================
    // A target in a helper: see IsolatedLoading.cpp.
    void followHelper (juce::AudioPluginInstance& instance, const juce::File& bundle, const juce::File& copy);
    void reportHelperClosings();
    void helperFailed (const juce::AudioPluginInstance& instance, const HelperFailure& failure);
    void renderedWithoutTarget (const juce::AudioPluginInstance& instance, int blocks);
    void describeCrash (const std::optional<isolation::CrashReport>& report, const juce::File& copy, const juce::File& bundle,
                        const juce::String& message, const juce::String& reason);
    void showCrashWhenDescribed (const juce::String& message, const juce::String& reason, const juce::StringArray& lines);

    //==============================================================================
    // The host's chunk, applied.
    void restoreFrom (const juce::XmlElement& state);
    bool fillSaveFromHelper (StateChunk& chunk);
    void fillSaveAround (StateChunk& chunk) const;
    juce::String savedBundleText() const;
    void openRememberedTarget();

    JUCE_DECLARE_NON_COPYABLE (TargetHost)
};
} // namespace quarn::hosting
