/*
 * Scans a plug-in copy and then creates its processor through two blocking requests to a helper
 * process. scan() must come first: it starts the session that create() uses and, on success, hands
 * over to the new instance. An answer that does not arrive goes to noAnswer(), which sorts it into
 * broken, timed out or ended, while a refusal the helper itself reports leaves helperFailed empty.
 */
#include "HelperLoading.h"

namespace quarn::hosting
{
using namespace isolation;

namespace
{
using Kind = IsolatedInstance::Failure::Kind;

HelperLoading::Outcome failed (Kind kind, const juce::String& reason)
{
    HelperLoading::Outcome outcome;
    outcome.helperFailed = kind;
    outcome.reason = reason;
    return outcome;
}

/** Why a helper gave no answer: it broke its channel or is of another build, it ended (and
    how), or it did not answer in time. */
HelperLoading::Outcome noAnswer (HelperSession& session, const HelperSession::Answer& answer)
{
    // Asked before the outcome, so that a known break is given as the reason rather than a timeout
    // or a crash. The helper may still be running then, hence the end().
    if (const auto broken = session.getBreakReason(); broken.isNotEmpty())
    {
        session.end();
        return failed (Kind::broke, broken);
    }

    if (answer.outcome == ControlChannel::Outcome::timedOut)
    {
        session.end();
        return failed (Kind::stoppedResponding, "It answered nothing for " + juce::String (HelperLoading::stepTimeoutMillis / 1000) + " s");
    }

    return failed (Kind::crashed, session.waitForEndReason());
}
} // namespace

HelperLoading::Outcome HelperLoading::scan (const juce::File& copy, std::unique_ptr<HelperSession>& session,
                                            juce::OwnedArray<juce::PluginDescription>& found)
{
    auto started = HelperSession::start();

    if (started.session == nullptr)
        return failed (Kind::broke, "No helper process: " + started.error);

    // Handed to the caller before the request, so the session outlives a failed scan.
    session = std::move (started.session);
    const auto answer = session->request (MessageType::scan, MessageWriter().addString (copy.getFullPathName().toStdString()).take(),
                                          juce::RelativeTime::milliseconds (stepTimeoutMillis));
    MessageReader reader (answer.payload);
    const auto listText = reader.readString();
    const auto thrown = reader.readString();

    if (answer.outcome != ControlChannel::Outcome::done || ! reader.isValid())
        return noAnswer (*session, answer);

    // Text that does not parse as XML is no failure here: `found` just gains nothing.
    if (const auto list = juce::parseXML (juce::String (listText)))
    {
        for (auto* element : list->getChildIterator())
        {
            auto description = std::make_unique<juce::PluginDescription>();

            if (description->loadFromXml (*element))
                found.add (description.release());
        }
    }

    Outcome scanned;
    scanned.reason = thrown;
    return scanned;
}

HelperLoading::Outcome HelperLoading::create (std::unique_ptr<HelperSession>& session, int index, const juce::PluginDescription& chosen,
                                              double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    // The index travels unsigned, so a negative one is raised to 0 first; -1 would otherwise
    // arrive as 4294967295.
    const auto answer = session->request (MessageType::create,
                                          MessageWriter().add ((std::uint32_t) juce::jmax (0, index)).add (sampleRate).add ((std::int32_t) blockSize).take(),
                                          juce::RelativeTime::milliseconds (stepTimeoutMillis));

    if (answer.outcome != ControlChannel::Outcome::done)
        return noAnswer (*session, answer);

    MessageReader reader (answer.payload);

    if (! reader.readBool())
    {
        Outcome notMade;
        notMade.error = reader.readString();
        notMade.reason = reader.readString();
        return notMade;
    }

    const auto description = readTargetDescription (reader);

    // Checked before the instance is built, while `session` is still ours to end.
    if (! reader.isValid())
    {
        session->end();
        return failed (Kind::broke, "It described the plug-in in a way no plug-in is");
    }

    // From here `session` is null for the caller; every earlier return leaves it in place.
    instance = std::make_unique<IsolatedInstance> (std::move (session), description, chosen);
    return {};
}
} // namespace quarn::hosting
