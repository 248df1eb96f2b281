#pragma once

#include "isolation/CrashReport.h"
#include "isolation/CrashReportFile.h"
#include "isolation/HelperConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/types.h>

namespace quarn::isolation
{
class HelperProcess;
}

namespace quarn::hosting
{
/** A helper process of ours that runs one target apart from the host, and the control
    channel to it.

    The helper is our own program, shipped beside our plug-in's binary, in a process group of
    its own; it gets the channel's other end and its crash report file and nothing else of the
    host's, and the kernel ends it if the host goes. The first thing it says is which protocol
    it speaks: a helper of another build is not heard. Requests are sent without waiting, or
    wait for their answer no longer than their timeout, from any thread but the audio thread.
    What the helper says of its own accord, a channel it broke, and its end go to the Listener.

    Destroying the session asks the helper to close: its channel closes, and the helper then
    closes the target's editor, releases and destroys the target (its destructor, VST3
    `terminate`, the module's exit) and exits. Nothing waits for that: the destructor returns
    at once, and the helper's watching thread kills its whole process group if it has not
    ended after closeTimeout of running time, and reaps it, however long a debugger holds it.
    An end that goes badly meanwhile (a crash, an exit with a code) is told to the callback
    set with onFailureWhileClosing().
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

    /** How long a helper asked to close may run before it is killed: what a target's destructor
        takes, within reason. Time a debugger holds it stopped does not count. */
    static constexpr std::chrono::milliseconds closeTimeout { 5000 };

    /** Told, on the helper's watching thread, that a helper asked to close (its session went)
        ended badly: `reason` says how, as getEndReason() would ("Segmentation fault (SIGSEGV)",
        "Exited with code 3"), and `report` is where it crashed, when the helper could write one.
        Not told of a clean exit, of our own kill of a helper that did not close in time, nor of
        an end that came before the session went (that goes to the Listener). It may run after
        the session, and the whole instance that held it, are gone: it must hold what it needs
        (post to the message thread what the status line should show). */
    using ClosingFailure = std::function<void (const juce::String& reason, const std::optional<isolation::CrashReport>& report)>;

    /** Starts a helper. Any thread but the audio thread; the helper is started from a thread
        of its own, without copying this process. */
    static Started start();

    /** Made only by start(). */
    struct StartedOnly
    {
    private:
        StartedOnly() = default;
        friend class HelperSession;
    };

    explicit HelperSession (StartedOnly);

    /** Asks the helper to close (see the class comment) and returns without waiting for it. */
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

    /** Who is told if the helper ends badly once it has been asked to close. Set it before the
        session is let go; any thread. */
    void onFailureWhileClosing (ClosingFailure callback);

    /** Calls `callback` on the helper's watching thread once the helper has ended, and after a
        closing failure has been told; at once on this thread when it has ended already. For what
        the helper still needs while it closes, such as the private copy it runs from. */
    void whenGone (std::function<void()> callback);

    /** Kills the helper now, with all it started, for one that stopped answering; its end is
        told to the listener. Returns at once, never waiting for the reap. Any thread. */
    void end();

    /** The helper program: beside the binary that holds this code. */
    static juce::File getHelperExecutable();

private:
    /** What the session shares with the helper's watching thread, which may outlive it. */
    class Shared;

    std::shared_ptr<Shared> shared;
    std::unique_ptr<isolation::HelperConnection> connection;
    std::unique_ptr<isolation::HelperProcess> process;

    JUCE_DECLARE_NON_COPYABLE (HelperSession)
};
} // namespace quarn::hosting
