#pragma once

#include "ControlChannel.h"
#include "HelperMessages.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

namespace quarn::isolation
{
/** Our end of the control channel to a helper: requests that wait for their answer until a
    deadline, from any number of threads at once, and the helper's own messages handed to a
    callback.

    A thread of its own reads the channel: it gives each answer to the request waiting for it
    (an answer that comes after its request gave up is dropped), and calls `onHelperMessage`
    for the rest and `onClosed` once when the channel ends. Both callbacks run on that thread;
    they must not make requests of their own (post them elsewhere). Never the audio thread.
*/
class HelperConnection
{
public:
    using Message = ControlChannel::Message;
    using Clock = ControlChannel::Clock;

    HelperConnection (UniqueFd connectedSocket,
                      std::function<void (Message&)> onHelperMessage,
                      std::function<void()> onClosed);

    /** Ends the reading thread; a request still waiting returns closed. */
    ~HelperConnection();

    struct Answer
    {
        ControlChannel::Outcome outcome = ControlChannel::Outcome::closed;
        std::vector<std::uint8_t> payload; ///< after the request id
        UniqueFd descriptor;
    };

    /** Sends a request and waits for its answer until `deadline`. Any thread but the audio
        thread. */
    Answer request (MessageType type, const std::vector<std::uint8_t>& payload, Clock::time_point deadline,
                    UniqueFd descriptorToPass = {});

    bool isClosed() const noexcept { return channel.isClosed(); }

private:
    struct Waiting
    {
        std::uint32_t answerType = 0;
        bool answered = false;
        Answer answer;
    };

    void readUntilClosed();
    void deliver (Message& message);

    ControlChannel channel;
    std::function<void (Message&)> onHelperMessage;
    std::function<void()> onClosed;

    std::mutex waitingLock;
    std::condition_variable answered;
    std::map<std::uint32_t, Waiting*> waiting; // guarded by waitingLock: the requests not yet answered
    std::uint32_t nextRequestId = 1;           // guarded by waitingLock
    bool closed = false;                       // guarded by waitingLock

    std::thread readingThread;
};
} // namespace quarn::isolation
