#pragma once

#include "isolation/CrashReport.h"
#include "isolation/CrashReportFile.h"
#include "isolation/HelperConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <sys/types.h>

namespace quarn::isolation
{
class HelperProcess;
}

namespace quarn::hosting
{
/** A helper process of ours that runs one target apart from the host, and the control
    channel to it.

    The helper is our own program, shipped beside our plug-in's binary; it gets the channel's
    other end and nothing else of the host's, and the kernel ends it if the host goes. Requests
    wait for their answer no longer than their timeout, from any thread but the audio thread.
    What the helper says of its own accord, and its end, go to the Listener.

    Destroying the session ends the helper: asked first, killed if it does not go, always
    reaped, within a bounded time.
*/
class HelperSession
{
public:
    using Message = isolation::ControlChannel::Message;
    using Answer = isolation::HelperConnection::Answer;

    /** Told what the helper does; called on threads of the session's own (or in setListener,
        for what the helper said before anyone listened), and never after the session is gone. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A message the helper sent of its own accord (see isolation::MessageType). */
        virtual void helperSaid (Message& message) = 0;

        /** The helper ended: `reason` says how ("Segmentation fault (SIGSEGV)"). Once. */
        virtual void helperEnded (const juce::String& reason) = 0;

        /** What the helper sent broke the channel (`reason` says how), or it is of another
            build; it still runs until it is ended. Once, and never after helperEnded(). */
        virtual void helperBroke (const juce::String& reason) { juce::ignoreUnused (reason); }
    };

    struct Started
    {
        std::unique_ptr<HelperSession> session;
        juce::String error;
    };

    /** Starts a helper. Message thread. */
    static Started start();

    /** Made only by start(). */
    struct StartedOnly
    {
    private:
        StartedOnly() = default;
        friend class HelperSession;
    };

    explicit HelperSession (StartedOnly);
    ~HelperSession();

    /** Sends a request and waits for its answer until `timeout` has passed. */
    Answer request (isolation::MessageType type, const std::vector<std::uint8_t>& payload,
                    juce::RelativeTime timeout, isolation::UniqueFd descriptorToPass = {});

    /** Sends a request without waiting: see isolation::HelperConnection::send(). */
    void send (isolation::MessageType type, std::vector<std::uint8_t> payload, isolation::HelperConnection::AnswerCallback onAnswer,
               isolation::UniqueFd descriptorToPass = {},
               isolation::HelperConnection::Allowance allowance = isolation::HelperConnection::defaultAllowance);

    /** See isolation::HelperConnection::findRequestUnansweredPastItsAllowance(). */
    std::optional<isolation::HelperConnection::Allowance>
        findRequestUnansweredPastItsAllowance (isolation::HelperConnection::Clock::time_point heardElsewhere) const;

    /** When the helper last said anything; see isolation::HelperConnection::getLastHeard(). */
    isolation::HelperConnection::Clock::time_point getLastHeard() const;

    /** Why the helper broke its channel, or is of another build; empty when it did not. */
    juce::String getBreakReason() const;

    /** Who is told what the helper does from now on; null for nobody. What the helper said
        while nobody listened is told at once. Any thread. */
    void setListener (Listener* newListener);

    /** The helper's process id, for a developer who attaches a debugger to it. */
    pid_t getPid() const noexcept;

    /** Whether the helper has ended, and how, once it has. */
    bool hasEnded() const;
    juce::String getEndReason() const;

    /** How the helper ended, waiting a moment for the news when its channel has just closed:
        the end of a process is told a little after its descriptors close. */
    juce::String waitForEndReason() const;

    /** Where the helper crashed, once it has ended by a fatal signal it could report. */
    std::optional<isolation::CrashReport> getCrashReport() const;

    /** Ends the helper now, as the destructor would; its end is told to the listener. */
    void end();

    /** The helper program: beside the binary that holds this code. */
    static juce::File getHelperExecutable();

private:
    bool heard (Message& message);
    bool isOurGreeting (const Message& message);
    void closed (const std::string& whyBroken);
    void broke (const juce::String& reason);
    void ended (int waitStatus);

    /** Enough for what a target says while it is made and prepared; more is dropped. */
    static constexpr size_t unheardLimit = 256;

    juce::CriticalSection listenerLock; // held while the listener is called, and to change it
    Listener* listener = nullptr;
    std::vector<Message> unheard; // guarded by listenerLock: said while nobody listened
    std::atomic<bool> greeted { false }; // it said hello, in our protocol: the reading thread's
    juce::String breakReason;     // guarded by listenerLock: told once to each listener
    bool endTold = false;         // guarded by listenerLock

    mutable juce::CriticalSection endLock;
    juce::String endReason; // guarded by endLock: empty while the helper runs
    isolation::CrashReportFile crashReports; // what the helper writes if it crashes; read once it has ended
    mutable std::string crashReportText; // guarded by endLock
    mutable bool crashReportRead = false; // guarded by endLock

    std::unique_ptr<isolation::HelperConnection> connection;
    std::unique_ptr<isolation::HelperProcess> process;

    JUCE_DECLARE_NON_COPYABLE (HelperSession)
};
} // namespace quarn::hosting
