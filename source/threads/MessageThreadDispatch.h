#pragma once

#include "bundles/CopyCancellation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace quarn::hosting
{
/** What the processor does on the message thread of its own accord: its tick, a few jobs that
    host threads, the build watch and the target ask for (see Job), and jobs set for a moment
    (postIn()).

    The framework dispatches a timer or asynchronous callback after releasing the lock that
    stopping it takes, so a host destroying the processor on its own thread can never be sure
    that a callback is not about to start on the message thread. The callbacks therefore live
    in this object, apart from the processor: each reaches the processor only through `owner`,
    under `ownerLock`, and stop() takes the processor away. The object itself goes on the
    message thread (release()), once any callback that may have been about to start is over.

    It also follows the hosted target (as its AudioProcessorListener): a change of one of its
    parameters or of its state made on the message thread, such as a turn of its own editor's
    knob, asks for the target's saved state to be read again, a change of its latency for that
    to be reported, and a restart it asked for (see TargetRestarts) for it to be prepared again.
*/
class MessageThreadDispatch : private juce::Timer,
                              private juce::AsyncUpdater,
                              public juce::AudioProcessorListener
{
public:
    /** Work a host thread or the target can ask the message thread for. */
    enum Job : int
    {
        restoreState = 1,       ///< the deferred restore of a chunk, or opening the remembered target
        prepareTarget = 2,      ///< prepare a target a host thread could not prepare itself
        readTargetState = 4,    ///< read the target's state for saves that cannot ask it
        restartTarget = 8,      ///< prepare the target again: it changed its buses or reloaded
        followTargetLatency = 16, ///< report the latency the target changed to
        continueLoad = 32,      ///< take the next step of a load under way
        reportHelperClosings = 64, ///< show a helper that ended badly as it closed its target
        lookAtBuild = 128       ///< take what the build watch observed, and load a build that has settled
    };

    /** The processor side. Called on the message thread only, with the processor alive. */
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual void messageThreadTick() = 0;
        virtual void runMessageThreadJobs (int jobs) = 0;
    };

    /** Starts ticking every `tickMillis`. */
    static std::shared_ptr<MessageThreadDispatch> start (Owner& owner, int tickMillis);

    /** Asks for `jobs` (a combination of Job) on the message thread. Any thread but the audio
        thread. */
    void post (int jobs);

    /** Asks for `jobs` on the message thread once `millis` have passed (at least one): a
        timer set for that moment, which replaces the one set before, if any, taking its jobs
        on. Message thread. */
    void postIn (int jobs, int millis);

    /** On the message thread: runs the jobs asked for so far now instead of later. */
    void runPostedJobsNow();

    /** Whether jobs were asked for that have not run yet. Any thread. */
    bool hasPostedJobs() const noexcept { return postedJobs.load() != 0; }

    /** How many changes the followed target has reported on the message thread so far: a turn
        of its editor's knob, a change of its state. Message thread. */
    int getTargetChanges() const noexcept { return targetChanges; }

    /** Stops every callback and waits for one under way to end. Once this returns the owner
        is never called again. Any thread.

        A callback under way is asked to end early first (isStopping()): a load it runs stops
        before its next step, and a copy it makes before its next file or chunk, so that the
        wait is for one step of the target's own code at most. */
    void stop();

    /** Whether stop() has been called: the owner's work in a callback ends as soon as it can.
        Any thread. */
    bool isStopping() const noexcept { return stopping.isCancelled(); }

    /** What a copy made in a callback watches, to end early when the owner goes. */
    const CopyCancellation& stopSignal() const noexcept { return stopping; }

    /** Lets the message thread delete `dispatch` once it is stopped: a callback that was about
        to start when it stopped may still come, and must find the object. Any thread. */
    static void release (std::shared_ptr<MessageThreadDispatch> dispatch);

    //==============================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    /** Made only by start(), ended only by release(). */
    struct StartedOnly
    {
    private:
        StartedOnly() = default;
        friend class MessageThreadDispatch;
    };

    MessageThreadDispatch (Owner& ownerToCall, StartedOnly);
    ~MessageThreadDispatch() override;

private:
    class Alarm;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    static bool isOnTheMessageThread();

    juce::CriticalSection ownerLock; // held while the owner is called, and to take it away
    Owner* owner;
    std::atomic<int> postedJobs { 0 };
    CopyCancellation stopping;
    int targetChanges = 0;
    std::unique_ptr<Alarm> alarm;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadDispatch)
};
} // namespace quarn::hosting
