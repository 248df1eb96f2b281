#pragma once

#include "ControlChannel.h"
#include "HelperMessages.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace quarn::isolation
{
/** Our end of the control channel to a helper: requests sent without waiting, each answer
    handed to a callback, and the helper's own messages handed to another.

    Two threads of its own do the work: one writes the requests in the order they were sent, so
    that no caller ever waits for a helper that has stopped reading (held at a breakpoint, say),
    and one reads the channel: it gives each answer to its request's callback, calls
    `onHelperMessage` for the rest and `onClosed` once when the channel ends. Callbacks run on
    the reading thread; they must not wait for the helper (send, never request, from there).

    Everything is thread-safe; never the audio thread: this allocates and makes system calls.
*/
class HelperConnection
{
public:
    using Message = ControlChannel::Message;
    using Clock = ControlChannel::Clock;
    using Outcome = ControlChannel::Outcome;

    struct Answer
    {
        Outcome outcome = Outcome::closed;
        std::vector<std::uint8_t> payload; ///< after the request id
        UniqueFd descriptor;
    };

    /** Called once per request: with its answer, or without one (closed) when the channel ended
        first, or refused when the request was too large to send. */
    using AnswerCallback = std::function<void (Answer&)>;

    /** Told each message of the helper's own; returns false to end the channel there, for a
        helper whose messages say it is not one of ours. */
    using MessageCallback = std::function<bool (Message&)>;

    /** `onClosed` is told why the helper's messages broke the channel, or empty when it just
        went (see ControlChannel::getBreakReason()). */
    HelperConnection (UniqueFd connectedSocket,
                      ControlChannel::Limits limits,
                      MessageCallback onHelperMessage,
                      std::function<void (const std::string& breakReason)> onClosed);

    /** Ends both threads; a request still waiting for its answer is told closed. */
    ~HelperConnection();

    /** How long a request's answer may take, the helper saying nothing else, before the helper
        counts as not answering (see hasRequestUnansweredPastItsAllowance()). */
    using Allowance = std::chrono::milliseconds;
    static constexpr Allowance defaultAllowance { 2000 };

    /** Queues a request for the helper and returns at once. `onAnswer` (may be empty) runs on
        the reading thread; on a connection already closed, on the calling thread before this
        returns. */
    void send (MessageType type, std::vector<std::uint8_t> payload, AnswerCallback onAnswer,
               UniqueFd descriptorToPass = {}, Allowance allowance = defaultAllowance);

    /** Sends a request and waits for its answer until `deadline` (timedOut past it; the answer
        is dropped when it comes). For threads that may wait: never the audio thread, and never
        one a host waits for without a bound. */
    Answer request (MessageType type, const std::vector<std::uint8_t>& payload, Clock::time_point deadline,
                    UniqueFd descriptorToPass = {});

    /** When the helper last said anything, an answer or a message of its own; the moment the
        connection was made until it has. */
    Clock::time_point getLastHeard() const;

    /** A request that still waits for its answer longer than its allowance, counted from when
        it was sent or from the last thing heard of the helper, here or `heardElsewhere` (a
        block it answered), whichever came last: a helper that is busy answering, or talking,
        is not stuck. Its allowance, or nothing when none waits so long. */
    std::optional<Allowance> findRequestUnansweredPastItsAllowance (Clock::time_point heardElsewhere) const;

    bool isClosed() const noexcept { return channel.isClosed(); }

    /** Ends the channel both ways: every request still waiting is told closed. Any thread,
        the callbacks' too. */
    void close() noexcept { channel.shutdown(); }

    /** Why the helper's messages broke the channel, or empty (see ControlChannel). */
    std::string getBreakReason() const { return channel.getBreakReason(); }

private:
    struct Waiting
    {
        std::uint32_t answerType = 0;
        Clock::time_point since;
        Allowance allowance;
        AnswerCallback onAnswer;
    };

    struct Outgoing
    {
        std::uint32_t id = 0;
        Message message;
    };

    void readUntilClosed();
    void writeUntilStopped();
    bool deliver (Message& message);
    void endEveryWait();
    AnswerCallback takeWaiting (std::uint32_t id, std::uint32_t answerType);

    ControlChannel channel;
    MessageCallback onHelperMessage;
    std::function<void (const std::string&)> onClosed;

    mutable std::mutex lock;
    std::condition_variable outgoingAdded;
    std::deque<Outgoing> outgoing;              // guarded by lock: in the order sent
    std::map<std::uint32_t, Waiting> waiting;   // guarded by lock: the requests not yet answered
    std::uint32_t nextRequestId = 1;            // guarded by lock
    bool closed = false;                        // guarded by lock: no answer comes any more
    bool stopping = false;                      // guarded by lock
    Clock::time_point lastHeard = Clock::now(); // guarded by lock

    std::thread writingThread, readingThread;
};
} // namespace quarn::isolation
