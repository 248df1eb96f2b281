#include "HelperSession.h"

#include "isolation/HelperProcess.h"
#include "isolation/ProcessEnd.h"

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>

namespace quarn::hosting
{
namespace
{
/** A helper's end that says something went wrong in it: a crash, or an exit with a code, but
    not our own kill, nor an end whose status the host took and that wrote no crash report. */
bool endedBadly (const isolation::HelperProcess::End& end, const std::optional<isolation::CrashReport>& report)
{
    if (end.waitStatus == isolation::HelperProcess::unknownWaitStatus)
        return report.has_value() && report->signal != 0;

    if (WIFSIGNALED (end.waitStatus))
        return ! (end.killedByUs && WTERMSIG (end.waitStatus) == SIGKILL);

    return WIFEXITED (end.waitStatus) && WEXITSTATUS (end.waitStatus) != 0;
}
} // namespace

//==============================================================================
class HelperSession::Shared
{
public:
    /** The file the helper writes its crash report to. */
    void readReportsFrom (isolation::CrashReportFile reports)
    {
        const juce::ScopedLock scope (endLock);
        crashReports = std::move (reports);
    }

    void setListener (Listener* newListener)
    {
        const juce::ScopedLock scope (listenerLock);
        listener = newListener;

        // A target may ask for a restart, or change a parameter, between the helper's answer that
        // it is made and the instance that listens being ready for it.
        if (listener == nullptr)
            return;

        for (auto& message : std::exchange (unheard, {}))
            listener->helperSaid (message);

        if (breakReason.isNotEmpty() && ! endTold)
            listener->helperBroke (breakReason);
    }

    /** The connection's reading thread: whether to go on reading. */
    bool heard (Message& message)
    {
        if (! greeted.load())
            return isOurGreeting (message);

        const juce::ScopedLock scope (listenerLock);

        if (listener != nullptr)
            listener->helperSaid (message);
        else if (unheard.size() < unheardLimit)
            unheard.push_back (std::move (message));

        return true;
    }

    /** The connection's reading thread, as the channel ends. */
    void closed (const std::string& whyBroken)
    {
        if (! whyBroken.empty())
            broke (juce::String::fromUTF8 (whyBroken.c_str()));
    }

    juce::String getBreakReason() const
    {
        const juce::ScopedLock scope (listenerLock);
        return breakReason;
    }

    /** The session goes: from now on an end is told to the closing callback, if it went badly. */
    void startClosing()
    {
        setListener (nullptr);
        const juce::ScopedLock scope (endLock);
        closing = true;
    }

    void setClosingFailure (ClosingFailure callback)
    {
        const juce::ScopedLock scope (endLock);
        closingFailure = std::move (callback);
    }

    void whenGone (std::function<void()> callback)
    {
        {
            const juce::ScopedLock scope (endLock);

            if (endReason.isEmpty())
            {
                afterEnd.push_back (std::move (callback));
                return;
            }
        }

        callback();
    }

    /** The watching thread, once the helper is reaped. */
    void ended (const isolation::HelperProcess::End& end)
    {
        const auto report = readCrashReport();
        const auto reason = describeEnd (end.waitStatus, report);
        ClosingFailure toTell;
        std::vector<std::function<void()>> thenDo;

        {
            const juce::ScopedLock scope (endLock);
            endReason = reason;
            thenDo.swap (afterEnd);

            if (closing && endedBadly (end, report))
                toTell = std::move (closingFailure);
        }

        {
            const juce::ScopedLock scope (listenerLock);
            endTold = true;

            if (listener != nullptr)
                listener->helperEnded (reason);
        }

        if (toTell != nullptr)
            toTell (reason, report);

        for (auto& callback : thenDo)
            callback();
    }

    /** How the helper ended, in words. When the host took its status, the signal its crash
        report names, if it wrote one. */
    static juce::String describeEnd (int waitStatus, const std::optional<isolation::CrashReport>& report)
    {
        if (waitStatus == isolation::HelperProcess::unknownWaitStatus && report.has_value() && report->signal != 0)
            return isolation::describeSignal (report->signal);

        return isolation::describeProcessEnd (waitStatus);
    }

    /** Only once the helper has ended: all it wrote is in the file then. */
    std::optional<isolation::CrashReport> readCrashReport() const
    {
        const juce::ScopedLock scope (endLock);

        if (! std::exchange (crashReportRead, true))
            crashReportText = crashReports.read (isolation::CrashReport::maxBytes);

        return isolation::CrashReport::read (crashReportText);
    }

    juce::String getEndReason() const
    {
        const juce::ScopedLock scope (endLock);
        return endReason;
    }

private:
    bool isOurGreeting (const Message& message)
    {
        // What a helper says first is which protocol it speaks: one left from another build
        // beside ours would read our requests as something else.
        if (const auto why = isolation::whyNotOurProtocol (message.type, message.payload); ! why.empty())
        {
            broke ("The helper beside Marrowick (" + getHelperExecutable().getFullPathName() + ") is of another build: "
                   + juce::String (why));
            return false;
        }

        greeted = true;
        return true;
    }

    void broke (const juce::String& reason)
    {
        const juce::ScopedLock scope (listenerLock);

        if (breakReason.isNotEmpty())
            return;

        breakReason = reason;

        if (listener != nullptr && ! endTold)
            listener->helperBroke (reason);
    }

    /** Enough for what a target says while it is made and prepared; more is dropped. */
    static constexpr size_t unheardLimit = 256;

    juce::CriticalSection listenerLock; // held while the listener is called, and to change it
    Listener* listener = nullptr;       // guarded by listenerLock
    std::vector<Message> unheard;       // guarded by listenerLock: said while nobody listened
    std::atomic<bool> greeted { false }; // it said hello, in our protocol: the reading thread's
    juce::String breakReason;           // guarded by listenerLock: told once to each listener
    bool endTold = false;               // guarded by listenerLock

    mutable juce::CriticalSection endLock; // never held while a callback runs
    juce::String endReason;                // guarded by endLock: empty while the helper runs
    bool closing = false;                  // guarded by endLock
    ClosingFailure closingFailure;         // guarded by endLock
    std::vector<std::function<void()>> afterEnd; // guarded by endLock: see whenGone()
    isolation::CrashReportFile crashReports; // guarded by endLock: what the helper writes if it crashes
    mutable std::string crashReportText;   // guarded by endLock
    mutable bool crashReportRead = false;  // guarded by endLock
};

//==============================================================================
juce::File HelperSession::getHelperExecutable()
{
    Dl_info info {};

    if (::dladdr (reinterpret_cast<void*> (&HelperSession::getHelperExecutable), &info) == 0 || info.dli_fname == nullptr)
        return {};

    // A program's own path comes as it was started, which may be relative to where it was.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (info.dli_fname))
               .getSiblingFile ("marrowick-helper");
}

HelperSession::Started HelperSession::start()
{
    const auto executable = getHelperExecutable();
    auto ends = isolation::ControlChannel::makeSocketPair();

    if (! ends.first.isValid())
        return { nullptr, "No descriptors left for the helper's channel" };

    // A file in memory: a crashing helper never waits for us to read, and its report comes whole
    // however long, where a pipe would drop what does not fit its buffer.
    auto reports = isolation::CrashReportFile::create();

    if (! reports.isValid())
        return { nullptr, "No file for the helper's crash report: " + juce::String (reports.getError()) };

    const auto reportDescriptor = reports.descriptor();
    auto session = std::make_unique<HelperSession> (StartedOnly());
    auto shared = session->shared;
    shared->readReportsFrom (std::move (reports)); // before the helper can end

    isolation::HelperProcess::Command command;
    command.executable = executable.getFullPathName().toStdString();
    command.descriptors = { ends.second.get(), reportDescriptor };

    auto started = isolation::HelperProcess::start (command, [shared] (const isolation::HelperProcess::End& end) { shared->ended (end); });

    if (started.process == nullptr)
        return { nullptr, juce::String (started.error) };

    session->process = std::move (started.process);
    ends.second.reset(); // the helper has its own copy: ours would keep the channel open if it died

    isolation::ControlChannel::Limits limits;
    limits.acceptsDescriptors = false; // the helper has nothing of its own to pass us
    limits.maxPayloadFor = isolation::maxPayloadFromHelper;

    session->connection = std::make_unique<isolation::HelperConnection> (
        std::move (ends.first),
        std::move (limits),
        [shared] (Message& message) { return shared->heard (message); },
        [shared] (const std::string& whyBroken) { shared->closed (whyBroken); });

    return { std::move (session), {} };
}

HelperSession::HelperSession (StartedOnly) : shared (std::make_shared<Shared>()) {}

HelperSession::~HelperSession()
{
    shared->startClosing();
    connection.reset(); // the helper reads the end of its channel, and closes

    if (process != nullptr)
        process->endWithin (closeTimeout);
}

void HelperSession::end()
{
    if (process != nullptr)
        process->kill();
}

void HelperSession::onFailureWhileClosing (ClosingFailure callback)
{
    shared->setClosingFailure (std::move (callback));
}

void HelperSession::whenGone (std::function<void()> callback)
{
    shared->whenGone (std::move (callback));
}

//==============================================================================
HelperSession::Answer HelperSession::request (isolation::MessageType type, const std::vector<std::uint8_t>& payload,
                                              juce::RelativeTime timeout, isolation::UniqueFd descriptorToPass)
{
    const auto deadline = isolation::ControlChannel::Clock::now() + std::chrono::milliseconds (timeout.inMilliseconds());
    return connection->request (type, payload, deadline, std::move (descriptorToPass));
}

void HelperSession::send (isolation::MessageType type, std::vector<std::uint8_t> payload,
                          isolation::HelperConnection::AnswerCallback onAnswer, isolation::UniqueFd descriptorToPass,
                          isolation::HelperConnection::Allowance allowance)
{
    connection->send (type, std::move (payload), std::move (onAnswer), std::move (descriptorToPass), allowance);
}

std::optional<isolation::HelperConnection::Allowance>
    HelperSession::findRequestUnansweredPastItsAllowance (isolation::HelperConnection::Clock::time_point heardElsewhere) const
{
    return connection->findRequestUnansweredPastItsAllowance (heardElsewhere);
}

isolation::HelperConnection::Clock::time_point HelperSession::getLastHeard() const
{
    return connection->getLastHeard();
}

juce::String HelperSession::getBreakReason() const
{
    return shared->getBreakReason();
}

void HelperSession::setListener (Listener* newListener)
{
    shared->setListener (newListener);
}

//==============================================================================
pid_t HelperSession::getPid() const noexcept
{
    return process != nullptr ? process->getPid() : -1;
}

bool HelperSession::hasEnded() const
{
    return shared->getEndReason().isNotEmpty();
}

juce::String HelperSession::waitForEndReason() const
{
    if (process != nullptr && process->waitForEnd (std::chrono::milliseconds (500)))
        if (const auto status = process->getWaitStatus())
            return Shared::describeEnd (*status, shared->readCrashReport());

    return "It closed its channel and went on running";
}

std::optional<isolation::CrashReport> HelperSession::getCrashReport() const
{
    if (process == nullptr || ! process->getWaitStatus().has_value())
        return std::nullopt;

    return shared->readCrashReport();
}

juce::String HelperSession::getEndReason() const
{
    return shared->getEndReason();
}
} // namespace quarn::hosting
