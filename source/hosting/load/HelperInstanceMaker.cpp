/*
 * Carries out the scan and create steps as requests to a helper process, one at a time, without
 * blocking the message thread. A step sends its request and returns waiting; the answer is stored
 * in the shared Request on the session's thread and wakes the load, which takes the same step
 * again to read it. Scan has to come first, since it starts the session that create uses and then
 * hands to the instance. A timer wakes the load as well, so that a broken, ended or silent helper
 * is noticed.
 */
#include "HelperInstanceMaker.h"
#include "isolated/IsolatedInstance.h"

#include "isolation/Debugger.h"

namespace quarn::hosting
{
using namespace isolation;
using Kind = IsolatedInstance::Failure::Kind;

namespace
{
/** How long a helper whose channel closed may take to have ended: its end is told a little
    after its descriptors close. */
constexpr juce::uint32 endAfterClosingMillis = 500;
} // namespace

/** A request on its way: its answer, filled on the session's thread. */
struct HelperInstanceMaker::Request
{
    std::mutex lock;
    std::optional<HelperConnection::Answer> answer; // guarded by lock
    // closedAt stays 0 until a check first sees the channel closed. The times are unsigned counter
    // readings, so their differences stay right when the counter wraps.
    juce::uint32 askedAt = 0, closedAt = 0;         // the message thread's
    juce::uint32 heldFor = 0;                       // the message thread's: time a debugger held the helper
};

HelperInstanceMaker::HelperInstanceMaker (std::function<void()> wakeTheLoad)
    : wake (std::move (wakeTheLoad))
{
}

HelperInstanceMaker::~HelperInstanceMaker()
{
    stopTimer();

    if (session != nullptr)
        session->end();
}

//==============================================================================
InstanceMaker::Step HelperInstanceMaker::scan (const juce::File& copy, const juce::File& bundle,
                                               juce::OwnedArray<juce::PluginDescription>& found)
{
    // No session yet means this is the first turn; on later turns the request is already on its
    // way.
    if (session == nullptr)
    {
        auto started = HelperSession::start();

        if (started.session == nullptr)
            return helperFailed (Kind::broke, "No helper process: " + started.error, bundle);

        session = std::move (started.session);
        debugger = std::make_unique<isolation::DebuggerWatch> (session->getPid());
        ask (MessageType::scan, MessageWriter().addString (copy.getFullPathName().toStdString()).take());
        return Step::waiting();
    }

    if (auto unanswered = noAnswerYet (bundle))
        return *unanswered;

    const auto answer = takeAnswer();
    MessageReader reader (answer.payload);
    const auto listText = reader.readString();
    const auto thrown = reader.readString();

    if (! reader.isValid())
        return helperFailed (Kind::broke, "It answered a scan with what no helper of ours says", bundle);

    // A list that does not parse leaves `found` empty and so ends as "No VST3 plugin" below, with
    // whatever the helper said was thrown as the reason.
    if (const auto list = juce::parseXML (juce::String::fromUTF8 (listText.c_str())))
    {
        for (auto* element : list->getChildIterator())
        {
            auto description = std::make_unique<juce::PluginDescription>();

            if (description->loadFromXml (*element))
                found.add (description.release());
        }
    }

    if (found.isEmpty())
        return Step::failed ("No VST3 plugin in " + bundle.getFileName(), juce::String::fromUTF8 (thrown.c_str()));

    return Step::done();
}

InstanceMaker::Step HelperInstanceMaker::create (const juce::File&, const juce::File& bundle, const juce::PluginDescription& chosen,
                                                 int index, double sampleRate, int blockSize,
                                                 std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    // takeAnswer() dropped the scan's request, so none here means that create has not been asked
    // yet.
    if (request == nullptr)
    {
        // An index of -1, for a description not found, is raised to 0 first; cast as it is, it
        // would become 4294967295.
        ask (MessageType::create, MessageWriter().add ((std::uint32_t) juce::jmax (0, index)).add (sampleRate).add ((std::int32_t) blockSize).take());
        return Step::waiting();
    }

    if (auto unanswered = noAnswerYet (bundle))
        return *unanswered;

    const auto answer = takeAnswer();
    MessageReader reader (answer.payload);

    if (! reader.readBool())
    {
        const auto error = reader.readString();
        const auto thrown = reader.readString();
        // The helper answered properly here, so it is not ended as a failed one; the session stays
        // until the destructor ends it.
        return Step::failed ("Load failed: " + juce::String::fromUTF8 (error.c_str()), juce::String::fromUTF8 (thrown.c_str()));
    }

    const auto description = readTargetDescription (reader);

    if (! reader.isValid())
        return helperFailed (Kind::broke, "It described the plug-in in a way no plug-in is", bundle);

    // The watch goes before the session is handed over. After that `session` is null, and the
    // destructor has no helper to end.
    debugger.reset();
    instance = std::make_unique<IsolatedInstance> (std::move (session), description, chosen);
    return Step::done();
}

//==============================================================================
void HelperInstanceMaker::ask (MessageType type, std::vector<std::uint8_t> payload)
{
    request = std::make_shared<Request>();
    request->askedAt = juce::Time::getMillisecondCounter();

    // The callback holds its own reference to the request and its own copy of the wake function,
    // not `this`, so an answer that comes after the request was dropped here still has somewhere
    // to go.
    session->send (type, std::move (payload), [request = request, wakeTheLoad = wake] (HelperConnection::Answer& answer)
    {
        {
            const std::lock_guard<std::mutex> scope (request->lock);
            request->answer = std::move (answer);
        }

        // Called once the lock is released, because the continued load takes the same lock in
        // noAnswerYet().
        wakeTheLoad();
    }, {}, std::chrono::milliseconds (stepTimeoutMillis));

    // Woken now and then, to tell a helper that answers nothing from one that takes its time.
    startTimer (100);
}

// Gives nothing when the answer is there to be taken, otherwise the step to return: waiting or
// failed. It needs a request under way; helperFailed() drops it, so a failed step is not to be
// taken again.
std::optional<InstanceMaker::Step> HelperInstanceMaker::noAnswerYet (const juce::File& bundle)
{
    bool answered = false, closed = false;

    {
        const std::lock_guard<std::mutex> scope (request->lock);

        if (request->answer.has_value())
        {
            answered = request->answer->outcome == ControlChannel::Outcome::done;
            closed = ! answered;
        }
    }

    // Looked at before the helper's health: an answer that arrived counts even if the helper has
    // ended since.
    if (answered)
    {
        stopTimer();
        return std::nullopt;
    }

    if (const auto broken = session->getBreakReason(); broken.isNotEmpty())
        return helperFailed (Kind::broke, broken, bundle);

    // Checked before the closed channel, so that a helper known to have ended is reported with how
    // it ended.
    if (session->hasEnded())
        return helperFailed (Kind::crashed, session->getEndReason(), bundle);

    const auto now = juce::Time::getMillisecondCounter();

    // Its channel closed: it crashed or went, and says how once it has ended.
    if (closed)
    {
        if (request->closedAt == 0)
            request->closedAt = now;

        // Closed as first seen at 2000, it is waited for up to 2499; from 2500 on, a helper that
        // still has not ended fails as broken.
        if (now - request->closedAt < endAfterClosingMillis)
            return Step::waiting();

        return helperFailed (Kind::broke, "It closed its channel and went on running", bundle);
    }

    // Asked at 1000 and held by a debugger for 3000 ms, a helper times out at 14000 instead of
    // 11000.
    if (now - request->askedAt - request->heldFor >= (juce::uint32) stepTimeoutMillis)
        return helperFailed (Kind::stoppedResponding, "It answered nothing for " + juce::String (stepTimeoutMillis / 1000) + " s", bundle);

    return Step::waiting();
}

// Only to be called once noAnswerYet() has given nothing, since it takes the answer without
// checking that there is one.
HelperConnection::Answer HelperInstanceMaker::takeAnswer()
{
    HelperConnection::Answer answer;

    {
        const std::lock_guard<std::mutex> scope (request->lock);
        answer = std::move (*request->answer);
    }

    // Dropped after the scope above has released the lock, which lives inside the request. With no
    // request left, the next step knows to ask its own.
    request.reset();
    return answer;
}

// Every failure of the helper itself ends here: polling stops and the request is dropped. A crash
// report is asked for only when the helper crashed. It copes with a session that never started.
InstanceMaker::Step HelperInstanceMaker::helperFailed (Kind kind, const juce::String& reason, const juce::File& bundle)
{
    stopTimer();
    request.reset();
    auto report = session != nullptr && kind == Kind::crashed ? session->getCrashReport() : std::nullopt;

    // It may still run, stuck or astray: it goes now.
    if (session != nullptr && kind != Kind::crashed)
        session->end();

    return Step::failed (IsolatedInstance::Failure { kind, reason, report }.messageFor (bundle), reason, std::move (report));
}

// Held time is counted in whole timer intervals: a helper found held at 30 ticks of 100 ms gets
// 3000 ms more.
void HelperInstanceMaker::timerCallback()
{
    // A helper its debugger holds is not stuck: that time does not count.
    if (debugger != nullptr && request != nullptr && debugger->isHolding())
        request->heldFor += (juce::uint32) getTimerInterval();

    // Wakes the load without an answer too, because the checks for a failed helper run only when
    // the step is taken again.
    wake();
}
} // namespace quarn::hosting
