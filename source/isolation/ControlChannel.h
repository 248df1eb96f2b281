#pragma once

#include "FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quarn::isolation
{
/** Messages between us and the helper over a connected Unix stream socket: each a type, a
    payload of bytes and, when needed, one descriptor passed along (a new shared region, say).

    Every call has a deadline, so a helper that stops reading or answering holds the calling
    thread no longer than that thread allows; a helper's messages are checked before they are
    trusted: a length beyond what its type may carry, or a descriptor passed where none may
    come, breaks the channel rather than being allocated or kept, and getBreakReason() says
    which it was.

    One thread may send while another receives; sends from several threads take turns, as do
    receives. Never the audio thread: this allocates and makes system calls.
*/
class ControlChannel
{
public:
    using Clock = std::chrono::steady_clock;

    struct Message
    {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> payload;
        UniqueFd descriptor; ///< passed along with the message, if valid
    };

    enum class Outcome
    {
        done,
        timedOut, ///< the deadline passed; a receive may still complete later
        closed,   ///< the other end went, or sent what no message can be: the channel is over
        refused   ///< a message too large to send; nothing was sent and the channel goes on
    };

    /** The largest payload a message may carry: a target's state, at most. */
    static constexpr std::uint32_t maxPayloadBytes = 256u << 20;

    /** What this end takes from the other. */
    struct Limits
    {
        /** Whether the other end may pass descriptors along with its messages. One that it
            passes where none may come is closed at once, and breaks the channel. */
        bool acceptsDescriptors = true;

        /** The largest payload a message of a type may carry (at most maxPayloadBytes);
            empty: maxPayloadBytes for every type. */
        std::function<std::uint32_t (std::uint32_t type)> maxPayloadFor;
    };

    /** Two connected sockets: one for our channel, and one to hand to the helper (its
        close-on-exec flag set, as for every descriptor of ours; the helper's start hands it
        over explicitly). Fails only when the system is out of descriptors: both invalid. */
    static std::pair<UniqueFd, UniqueFd> makeSocketPair();

    /** Takes a connected stream socket; an invalid one makes a channel that is closed. */
    explicit ControlChannel (UniqueFd connectedSocket);
    ControlChannel (UniqueFd connectedSocket, Limits limits);

    /** Sends the whole message by `deadline`. A send that times out half way breaks the
        channel (the other end could not tell where the next message starts): closed. */
    Outcome send (const Message& message, Clock::time_point deadline);

    /** Waits until `deadline` for the next whole message. Part of one that came by then is
        kept for the next call. */
    Outcome receive (Message& message, Clock::time_point deadline);

    /** Ends the channel both ways: a receive or send waiting on another thread returns closed
        at once. Any thread. */
    void shutdown() noexcept;

    bool isClosed() const noexcept { return sendBroken || receiveBroken; }

    /** Why the other end's messages broke the channel, in words ("It sent a message of ..."),
        or empty when it just went. Any thread. */
    std::string getBreakReason() const;

private:
    struct Header
    {
        std::uint32_t type;
        std::uint32_t length;
        std::uint32_t carriesDescriptor;
    };

    Outcome writeAll (const std::uint8_t* data, size_t size, int descriptorToPass, Clock::time_point deadline);
    bool takeWholeMessage (Message& message);
    bool readAvailable();
    std::uint32_t payloadLimitFor (std::uint32_t type) const;
    void breakReceiving (std::string reason);

    /** Descriptors that may wait for the message declaring them: one comes with the first
        byte of its message, and a read may take several messages' bytes at once. */
    static constexpr size_t maxWaitingDescriptors = 4;

    UniqueFd socket;
    const Limits limits;
    std::mutex sendLock, receiveLock;
    mutable std::mutex reasonLock;
    std::string breakReason; // guarded by reasonLock
    std::atomic<bool> sendBroken { false }, receiveBroken { false };
    std::vector<std::uint8_t> received;       // guarded by receiveLock: bytes not yet a message
    std::deque<UniqueFd> receivedDescriptors; // guarded by receiveLock: in the order they came
};
} // namespace quarn::isolation
