#include "MessageThreadDispatch.h"

#include "hosting/TargetRestarts.h"

namespace quarn::hosting
{
/** The timer of postIn(): one at a time, posting its jobs when it goes off. */
class MessageThreadDispatch::Alarm final : private juce::Timer
{
public:
    explicit Alarm (MessageThreadDispatch& dispatchToPostTo) : dispatch (dispatchToPostTo) {}
    ~Alarm() override { stopTimer(); }

    void set (int jobsToPost, int millis)
    {
        jobs.fetch_or (jobsToPost);
        startTimer (juce::jmax (1, millis));
    }

    void cancel()
    {
        stopTimer();
        jobs = 0;
    }

private:
    void timerCallback() override
    {
        stopTimer();
        dispatch.post (jobs.exchange (0));
    }

    MessageThreadDispatch& dispatch;
    std::atomic<int> jobs { 0 }; // cancel() may come from a host thread stopping the dispatch
};

//==============================================================================
MessageThreadDispatch::MessageThreadDispatch (Owner& ownerToCall, StartedOnly)
    : owner (&ownerToCall), alarm (std::make_unique<Alarm> (*this))
{
}

MessageThreadDispatch::~MessageThreadDispatch()
{
    stopTimer();
    alarm->cancel();
    cancelPendingUpdate();
}

std::shared_ptr<MessageThreadDispatch> MessageThreadDispatch::start (Owner& owner, int tickMillis)
{
    auto dispatch = std::make_shared<MessageThreadDispatch> (owner, StartedOnly {});
    dispatch->startTimer (tickMillis);
    return dispatch;
}

void MessageThreadDispatch::post (int jobs)
{
    postedJobs.fetch_or (jobs);
    triggerAsyncUpdate();
}

void MessageThreadDispatch::postIn (int jobs, int millis)
{
    alarm->set (jobs, millis);
}

void MessageThreadDispatch::runPostedJobsNow()
{
    handleUpdateNowIfNeeded();
}

void MessageThreadDispatch::stop()
{
    stopping.cancel();

    {
        const juce::ScopedLock scope (ownerLock); // a callback under way ends first
        owner = nullptr;
    }

    stopTimer();
    alarm->cancel();
    cancelPendingUpdate();
}

void MessageThreadDispatch::release (std::shared_ptr<MessageThreadDispatch> dispatch)
{
    // A callback about to start finds no owner. The last reference goes with a message, which
    // the message thread dispatches only after such a callback, and after the one it may be
    // in right now if the owner is being destroyed from inside a callback. Without a message
    // manager nothing dispatches, and the object goes here.
    jassert (dispatch == nullptr || dispatch->owner == nullptr);
    juce::MessageManager::callAsync ([last = std::move (dispatch)] {});
}

void MessageThreadDispatch::timerCallback()
{
    const juce::ScopedLock scope (ownerLock);

    if (owner != nullptr)
        owner->messageThreadTick();
}

void MessageThreadDispatch::handleAsyncUpdate()
{
    const juce::ScopedLock scope (ownerLock);

    if (owner == nullptr)
        return;

    if (const auto jobs = postedJobs.exchange (0); jobs != 0)
        owner->runMessageThreadJobs (jobs);
}

//==============================================================================
void MessageThreadDispatch::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    if (! isOnTheMessageThread())
        return;

    ++targetChanges;
    post (readTargetState);
}

void MessageThreadDispatch::audioProcessorChanged (juce::AudioProcessor* target, const ChangeDetails& details)
{
    if (! isOnTheMessageThread())
        return;

    ++targetChanges;
    auto jobs = (int) readTargetState;

    if (target != nullptr && TargetRestarts::take (*target) != 0)
        jobs |= restartTarget;

    if (details.latencyChanged)
        jobs |= followTargetLatency;

    post (jobs);
}

bool MessageThreadDispatch::isOnTheMessageThread()
{
    // Changes a target reports on other threads (its audio thread, say) are left to the tick:
    // posting from there could allocate.
    return juce::MessageManager::existsAndIsCurrentThread();
}
} // namespace quarn::hosting
