/*
 * Carries framed messages, each optionally with one descriptor, over a non-blocking Unix stream
 * socket. Sending builds a whole frame, a fixed header followed by the payload, and writes it
 * piece by piece as the socket takes it. Receiving gathers bytes and descriptors into two queues
 * and cuts whole frames off the front, pairing them with descriptors by order of arrival. Each
 * direction has its own lock and its own broken flag. Once set, that flag makes every later call
 * in that direction return closed, since the frame boundaries can no longer be relied on.
 */
#include "ControlChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace quarn::isolation
{
namespace
{
using Clock = ControlChannel::Clock;

/** Waits for `events` on `descriptor` until `deadline`: whether they came. */
bool waitFor (int descriptor, short events, Clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        pollfd watched { descriptor, events, 0 };
        // One poll lasts at most a minute, so a deadline 90 s away takes a poll of 60000 ms and
        // then one of about 30000. A deadline already past still polls once with 0, so data that
        // is ready gets picked up.
        const auto ready = ::poll (&watched, 1, (int) std::clamp<long long> (left, 0, 60000));

        if (ready > 0)
            return true;

        if (ready < 0 && errno != EINTR)
            return true; // let the read or write that follows say what is wrong

        if (Clock::now() >= deadline)
            return false;
    }
}
} // namespace

std::pair<UniqueFd, UniqueFd> ControlChannel::makeSocketPair()
{
    int ends[2] = { -1, -1 };

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return {};

    return { UniqueFd (ends[0]), UniqueFd (ends[1]) };
}

ControlChannel::ControlChannel (UniqueFd connectedSocket)
    : socket (std::move (connectedSocket))
{
    if (! socket.isValid())
    {
        sendBroken = true;
        receiveBroken = true;
    }
}

void ControlChannel::shutdown() noexcept
{
    // Takes neither lock, since a thread waiting in send() or receive() holds one. The descriptor
    // stays open, and the waiting thread wakes to find the end of the stream itself.
    if (socket.isValid())
        ::shutdown (socket.get(), SHUT_RDWR);
}

//==============================================================================
ControlChannel::Outcome ControlChannel::send (const Message& message, Clock::time_point deadline)
{
    // Refused before a byte goes out, so the channel stays usable for other messages. The check
    // also keeps the length within the header's 32 bits.
    if (message.payload.size() > maxPayloadBytes)
        return Outcome::closed;

    const Header header { message.type, (std::uint32_t) message.payload.size(),
                          message.descriptor.isValid() ? 1u : 0u };
    std::vector<std::uint8_t> frame (sizeof (header) + message.payload.size());
    std::memcpy (frame.data(), &header, sizeof (header));
    std::copy (message.payload.begin(), message.payload.end(), frame.begin() + sizeof (header));

    const std::lock_guard<std::mutex> scope (sendLock);

    if (sendBroken)
        return Outcome::closed;

    const auto outcome = writeAll (frame.data(), frame.size(), message.descriptor.get(), deadline);

    // Timing out counts too: this call reports timedOut, and the next send returns closed.
    if (outcome != Outcome::done)
        sendBroken = true;

    return outcome;
}

ControlChannel::Outcome ControlChannel::writeAll (const std::uint8_t* data, size_t size, int descriptorToPass,
                                                  Clock::time_point deadline)
{
    size_t written = 0;

    while (written < size)
    {
        if (! waitFor (socket.get(), POLLOUT, deadline))
            return Outcome::timedOut;

        iovec part { const_cast<std::uint8_t*> (data + written), size - written };
        msghdr header {};
        header.msg_iov = &part;
        header.msg_iovlen = 1;

        // The descriptor rides with the frame's first byte, which the other end reads first.
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int))] {};

        // Once some bytes have gone, the descriptor has gone with them, and attaching it again
        // would deliver a second copy. A retry that sent nothing still has written at 0 and
        // attaches it afresh. The header makes every frame non-empty, so even an empty payload can
        // carry one.
        if (written == 0 && descriptorToPass >= 0)
        {
            header.msg_control = control;
            header.msg_controllen = sizeof (control);
            auto* attached = CMSG_FIRSTHDR (&header);
            attached->cmsg_level = SOL_SOCKET;
            attached->cmsg_type = SCM_RIGHTS;
            attached->cmsg_len = CMSG_LEN (sizeof (int));
            std::memcpy (CMSG_DATA (attached), &descriptorToPass, sizeof (int));
        }

        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that could end the process.
        const auto sent = ::sendmsg (socket.get(), &header, MSG_NOSIGNAL);

        if (sent < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;

            return Outcome::closed;
        }

        written += (size_t) sent;
    }

    return Outcome::done;
}

//==============================================================================
ControlChannel::Outcome ControlChannel::receive (Message& message, Clock::time_point deadline)
{
    const std::lock_guard<std::mutex> scope (receiveLock);

    for (;;)
    {
        if (receiveBroken)
            return Outcome::closed;

        // Looks in the buffer before polling: one read may bring several messages, and poll() does
        // not report bytes already taken from the socket.
        if (takeWholeMessage (message))
            return Outcome::done;

        // False from takeWholeMessage() means either too few bytes or a malformed header; the flag
        // tells them apart.
        if (receiveBroken)
            return Outcome::closed;

        if (! waitFor (socket.get(), POLLIN, deadline))
            return Outcome::timedOut;

        if (! readAvailable())
            receiveBroken = true;
    }
}

bool ControlChannel::readAvailable()
{
    std::uint8_t chunk[65536];
    iovec part { chunk, sizeof (chunk) };
    alignas (cmsghdr) char control[CMSG_SPACE (4 * sizeof (int))] {};
    msghdr header {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof (control);

    const auto count = ::recvmsg (socket.get(), &header, MSG_CMSG_CLOEXEC);

    if (count < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;

    for (auto* attached = CMSG_FIRSTHDR (&header); attached != nullptr; attached = CMSG_NXTHDR (&header, attached))
    {
        if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS)
            continue;

        // cmsg_len counts its own header, so that is taken off first: 8 bytes of data left make 2
        // descriptors.
        const auto descriptors = (attached->cmsg_len - CMSG_LEN (0)) / sizeof (int);

        for (size_t i = 0; i < descriptors; ++i)
        {
            int descriptor = -1;
            std::memcpy (&descriptor, CMSG_DATA (attached) + i * sizeof (int), sizeof (int));
            receivedDescriptors.emplace_back (descriptor);
        }
    }

    if (count == 0)
        return false; // the other end closed

    received.insert (received.end(), chunk, chunk + count);
    return true;
}

bool ControlChannel::takeWholeMessage (Message& message)
{
    if (received.size() < sizeof (Header))
        return false;

    Header header;
    std::memcpy (&header, received.data(), sizeof (header));

    // Judged on the header alone, before any of the payload is waited for.
    if (header.length > maxPayloadBytes || header.carriesDescriptor > 1)
    {
        receiveBroken = true;
        return false;
    }

    const auto frameSize = sizeof (Header) + header.length;

    // A 5-byte payload makes a 17-byte frame; with 15 bytes here, nothing is consumed and the next
    // read adds to them.
    if (received.size() < frameSize)
        return false;

    UniqueFd descriptor;

    if (header.carriesDescriptor != 0)
    {
        if (receivedDescriptors.empty())
        {
            receiveBroken = true; // said it carries one, and none came with it
            return false;
        }

        descriptor = std::move (receivedDescriptors.front());
        receivedDescriptors.pop_front();
    }

    // The caller's message is touched only from here on, when nothing can be refused any more.
    message.type = header.type;
    message.payload.assign (received.begin() + sizeof (Header), received.begin() + (std::ptrdiff_t) frameSize);
    message.descriptor = std::move (descriptor);
    received.erase (received.begin(), received.begin() + (std::ptrdiff_t) frameSize);
    return true;
}
} // namespace quarn::isolation
