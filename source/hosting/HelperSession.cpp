#include "HelperSession.h"

#include "isolation/CrashReportFile.h"
#include "isolation/HelperProcess.h"
#include "isolation/ProcessEnd.h"

#include <dlfcn.h>

namespace quarn::hosting
{
juce::File HelperSession::getHelperExecutable()
{
    // Looks up the binary that holds this very function, which in a plug-in is the plug-in's and
    // not the host's: code in /a/b/x.so gives /a/b/marrowick-helper.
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

    auto session = std::make_unique<HelperSession> (StartedOnly());
    auto* raw = session.get();

    isolation::HelperProcess::Command command;
    command.executable = executable.getFullPathName().toStdString();
    command.descriptors = { ends.second.get(), reports.descriptor() };

    auto started = isolation::HelperProcess::start (command, [raw] (int waitStatus) { raw->ended (waitStatus); });

    if (started.process == nullptr)
        return { nullptr, juce::String (started.error) };

    session->process = std::move (started.process);
    ends.second.reset(); // the helper has its own copy: ours would keep the channel open if it died
    session->crashReports = std::move (reports);

    isolation::ControlChannel::Limits limits;
    limits.acceptsDescriptors = false; // the helper has nothing of its own to pass us
    limits.maxPayloadFor = isolation::maxPayloadFromHelper;

    session->connection = std::make_unique<isolation::HelperConnection> (
        std::move (ends.first),
        std::move (limits),
        [raw] (Message& message) { return raw->heard (message); },
        [raw] (const std::string& whyBroken) { raw->closed (whyBroken); });

    return { std::move (session), {} };
}

HelperSession::HelperSession (StartedOnly) {}

HelperSession::~HelperSession()
{
    // Comes first: it waits for a listener call under way to return, and the end caused by the
    // next line is then told to nobody. The connection goes while the locks its callback uses
    // still exist.
    setListener (nullptr);
    end();
    connection.reset();
}

void HelperSession::end()
{
    // Null when start() failed before there was a process, as the destructor comes through here
    // too.
    if (process != nullptr)
        process->end (std::chrono::milliseconds (500));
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
    const juce::ScopedLock scope (listenerLock);
    return breakReason;
}

void HelperSession::setListener (Listener* newListener)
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

bool HelperSession::heard (Message& message)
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

bool HelperSession::isOurGreeting (const Message& message)
{
    // What a helper says first is which protocol it speaks: one left from another build beside
    // ours would read our requests as something else.
    if (const auto why = isolation::whyNotOurProtocol (message.type, message.payload); ! why.empty())
    {
        broke ("The helper beside Marrowick (" + getHelperExecutable().getFullPathName() + ") is of another build: "
               + juce::String (why));
        return false;
    }

    greeted = true;
    return true;
}

void HelperSession::closed (const std::string& whyBroken)
{
    if (! whyBroken.empty())
        broke (juce::String::fromUTF8 (whyBroken.c_str()));
}

void HelperSession::broke (const juce::String& reason)
{
    const juce::ScopedLock scope (listenerLock);

    if (breakReason.isNotEmpty())
        return;

    breakReason = reason;

    if (listener != nullptr && ! endTold)
        listener->helperBroke (reason);
}

void HelperSession::ended (int waitStatus)
{
    const auto reason = juce::String (isolation::describeProcessEnd (waitStatus));

    {
        const juce::ScopedLock scope (endLock);
        endReason = reason;
    }

    const juce::ScopedLock scope (listenerLock);
    endTold = true;

    if (listener != nullptr)
        listener->helperEnded (reason);
}

//==============================================================================
pid_t HelperSession::getPid() const noexcept
{
    return process != nullptr ? process->getPid() : -1;
}

bool HelperSession::hasEnded() const
{
    const juce::ScopedLock scope (endLock);
    return endReason.isNotEmpty();
}

juce::String HelperSession::waitForEndReason() const
{
    // Asks the process itself rather than endReason, so the answer does not depend on ended()
    // having run yet.
    if (process != nullptr && process->waitForEnd (std::chrono::milliseconds (500)))
        if (const auto status = process->getWaitStatus())
            return isolation::describeProcessEnd (*status);

    return "It closed its channel and went on running";
}

std::optional<isolation::CrashReport> HelperSession::getCrashReport() const
{
    if (process == nullptr || ! process->getWaitStatus().has_value())
        return std::nullopt;

    const juce::ScopedLock scope (endLock);

    // All it wrote is in the file once it is gone.
    if (! std::exchange (crashReportRead, true))
        crashReportText = crashReports.read (isolation::CrashReport::maxBytes);

    return isolation::CrashReport::read (crashReportText);
}

juce::String HelperSession::getEndReason() const
{
    const juce::ScopedLock scope (endLock);
    return endReason;
}
} // namespace quarn::hosting
