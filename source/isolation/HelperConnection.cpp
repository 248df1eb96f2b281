/*
 * Matches requests sent over one socket with answers that may come back in another order.
 * request() registers a slot on its own stack under a fresh id, sends, then sleeps; on the reading
 * thread, deliver() finds the slot by the id that opens the payload, fills it and wakes the
 * sleepers. The slots, the id counter and the closed flag are shared under waitingLock, which is
 * held neither while sending nor during a callback.
 */
#include "HelperConnection.h"

namespace quarn::isolation
{
HelperConnection::HelperConnection (UniqueFd connectedSocket,
                                    std::function<void (Message&)> helperMessageCallback,
                                    std::function<void()> closedCallback)
    : channel (std::move (connectedSocket)),
      onHelperMessage (std::move (helperMessageCallback)),
      onClosed (std::move (closedCallback)),
      readingThread ([this] { readUntilClosed(); })
{
}

HelperConnection::~HelperConnection()
{
    // The reading loop ends only once receive() reports closed, so joining before the shutdown
    // could block forever.
    channel.shutdown();
    readingThread.join();
}

//==============================================================================
HelperConnection::Answer HelperConnection::request (MessageType type, const std::vector<std::uint8_t>& payload,
                                                    Clock::time_point deadline, UniqueFd descriptorToPass)
{
    Waiting slot;
    slot.answerType = answerTo (type);
    std::uint32_t id = 0;

    {
        const std::lock_guard<std::mutex> scope (waitingLock);

        if (closed)
            return {};

        id = nextRequestId++;
        // Registered before sending, since the answer can arrive before send() returns.
        waiting[id] = &slot;
    }

    Message message;
    message.type = (std::uint32_t) type;
    message.payload = MessageWriter().add (id).take();
    message.payload.insert (message.payload.end(), payload.begin(), payload.end());
    message.descriptor = std::move (descriptorToPass);

    const auto sent = channel.send (message, deadline);

    std::unique_lock<std::mutex> scope (waitingLock);

    if (sent == ControlChannel::Outcome::done)
        answered.wait_until (scope, deadline, [&] { return slot.answered || closed; });

    // The map points into this stack frame, so the entry must go before returning; after an answer
    // it is already gone and this does nothing.
    waiting.erase (id);

    if (slot.answered)
        return std::move (slot.answer);

    Answer missing;
    missing.outcome = closed || sent == ControlChannel::Outcome::closed ? ControlChannel::Outcome::closed
                                                                         : ControlChannel::Outcome::timedOut;
    return missing;
}

//==============================================================================
void HelperConnection::readUntilClosed()
{
    for (;;)
    {
        Message message;
        const auto outcome = channel.receive (message, Clock::now() + std::chrono::seconds (1));

        if (outcome == ControlChannel::Outcome::closed)
            break;

        if (outcome == ControlChannel::Outcome::done)
            deliver (message);
    }

    {
        // Set under the lock, so that a request either sees it before registering or is woken by
        // the notify below.
        const std::lock_guard<std::mutex> scope (waitingLock);
        closed = true;
    }

    answered.notify_all();

    if (onClosed != nullptr)
        onClosed();
}

void HelperConnection::deliver (Message& message)
{
    if ((message.type & answerBit) == 0)
    {
        if (onHelperMessage != nullptr)
            onHelperMessage (message);

        return;
    }

    MessageReader reader (message.payload);
    const auto id = reader.read<std::uint32_t>();

    {
        const std::lock_guard<std::mutex> scope (waitingLock);
        const auto found = waiting.find (id);

        if (found == waiting.end() || found->second->answerType != message.type)
            return; // its request gave up waiting, or this answers no request

        auto& answer = found->second->answer;
        answer.outcome = ControlChannel::Outcome::done;
        // Skips the id: 12 bytes leave 8, and the min() keeps a payload shorter than the id from
        // starting past its end.
        answer.payload.assign (message.payload.begin() + (std::ptrdiff_t) std::min (message.payload.size(), sizeof (id)),
                               message.payload.end());
        answer.descriptor = std::move (message.descriptor);
        found->second->answered = true;
        waiting.erase (found);
    }

    // All requests share one condition, so waking just one could wake the wrong one.
    answered.notify_all();
}
} // namespace quarn::isolation
