#include "HelperSession.h"

#include "isolation/CrashReportFile.h"
#include "isolation/HelperProcess.h"
#include "isolation/ProcessEnd.h"

#include <dlfcn.h>

namespace quarn::hosting
{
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

    session->connection = std::make_unique<isolation::HelperConnection> (
        std::move (ends.first),
        [raw] (Message& message) { raw->heard (message); },
        nullptr);

    return { std::move (session), {} };
}

HelperSession::HelperSession (StartedOnly) {}

HelperSession::~HelperSession()
{
    setListener (nullptr);
    end();
    connection.reset();
}

void HelperSession::end()
{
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

void HelperSession::setListener (Listener* newListener)
{
    const juce::ScopedLock scope (listenerLock);
    listener = newListener;

    // A target may ask for a restart, or change a parameter, between the helper's answer that
    // it is made and the instance that listens being ready for it.
    if (listener != nullptr)
        for (auto& message : std::exchange (unheard, {}))
            listener->helperSaid (message);
}

void HelperSession::heard (Message& message)
{
    const juce::ScopedLock scope (listenerLock);

    if (listener != nullptr)
        listener->helperSaid (message);
    else if (unheard.size() < unheardLimit)
        unheard.push_back (std::move (message));
}

void HelperSession::tell (const std::function<void (Listener&)>& what)
{
    const juce::ScopedLock scope (listenerLock);

    if (listener != nullptr)
        what (*listener);
}

void HelperSession::ended (int waitStatus)
{
    const auto reason = juce::String (isolation::describeProcessEnd (waitStatus));

    {
        const juce::ScopedLock scope (endLock);
        endReason = reason;
    }

    tell ([&] (Listener& l) { l.helperEnded (reason); });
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
