/*
 * Moves framed messages over a non-blocking stream socket: a fixed header, the payload bytes and
 * at most one descriptor as control data. Sending builds the whole frame first and pushes it out
 * piece by piece under one lock. Receiving, under another lock, alternates between cutting a frame
 * off the front of a buffer and reading more bytes into it, so message boundaries need not match
 * reads. A failed send ends sending, and a bad frame or a lost peer ends receiving; both flags
 * stay set from then on.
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
        // Truncated to whole milliseconds, so in the last fraction of one the poll returns at once
        // and the loop turns until the deadline. With a deadline already past, the socket is still
        // polled once, and a ready one counts.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        pollfd watched { descriptor, events, 0 };
        // The clamp keeps the cast to int in range; a wait longer than a minute just takes several
        // rounds.
        const auto ready = ::poll (&watched, 1, (int) std::clamp<long long> (left, 0, 60000));

        if (ready > 0)
            return true;

        if (ready < 0 && errno != EINTR)
            return true; // let the read or write that follows say what is wrong

        if (Clock::now() >= deadline)
            return false;
    }
}

/** Whether the kernel had to drop descriptors that did not fit the room given for them: they
    are closed, and what they were for cannot be known. */
bool controlDataWasCut (const msghdr& header)
{
    return (header.msg_flags & MSG_CTRUNC) != 0;
}
} // namespace

std::pair<UniqueFd, UniqueFd> ControlChannel::makeSocketPair()
{
    int ends[2] = { -1, -1 };

    // Non-blocking, so that waitFor is the only place to wait and the deadline holds.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return {};

    return { UniqueFd (ends[0]), UniqueFd (ends[1]) };
}

ControlChannel::ControlChannel (UniqueFd connectedSocket)
    : ControlChannel (std::move (connectedSocket), Limits())
{
}

ControlChannel::ControlChannel (UniqueFd connectedSocket, Limits limitsToApply)
    : socket (std::move (connectedSocket)),
      limits (std::move (limitsToApply))
{
    if (! socket.isValid())
    {
        sendBroken = true;
        receiveBroken = true;
    }
}

void ControlChannel::shutdown() noexcept
{
    // Only shut down, not closed: another thread may be polling this descriptor, and its number
    // must stay ours until the channel is destroyed.
    if (socket.isValid())
        ::shutdown (socket.get(), SHUT_RDWR);
}

std::string ControlChannel::getBreakReason() const
{
    const std::lock_guard<std::mutex> scope (reasonLock);
    return breakReason;
}

void ControlChannel::breakReceiving (std::string reason)
{
    {
        const std::lock_guard<std::mutex> scope (reasonLock);

        // The first reason stands; a later one would only describe what followed from it.
        if (breakReason.empty())
            breakReason = std::move (reason);
    }

    // Set after the reason is stored, so whoever sees this flag because of a bad message can
    // already read why.
    receiveBroken = true;
}

std::uint32_t ControlChannel::payloadLimitFor (std::uint32_t type) const
{
    // The callback can lower the limit for a type but not raise it above maxPayloadBytes.
    return limits.maxPayloadFor != nullptr ? std::min (limits.maxPayloadFor (type), maxPayloadBytes) : maxPayloadBytes;
}

//==============================================================================
ControlChannel::Outcome ControlChannel::send (const Message& message, Clock::time_point deadline)
{
    // Checked before the size is narrowed to 32 bits and before anything is written, so a refusal
    // leaves the stream intact.
    if (message.payload.size() > maxPayloadBytes)
        return Outcome::refused;

    // Goes out in this machine's own byte order and layout, so both ends must agree on Header.
    const Header header { message.type, (std::uint32_t) message.payload.size(),
                          message.descriptor.isValid() ? 1u : 0u };
    std::vector<std::uint8_t> frame (sizeof (header) + message.payload.size());
    std::memcpy (frame.data(), &header, sizeof (header));
    std::copy (message.payload.begin(), message.payload.end(), frame.begin() + sizeof (header));

    const std::lock_guard<std::mutex> scope (sendLock);

    if (sendBroken)
        return Outcome::closed;

    const auto outcome = writeAll (frame.data(), frame.size(), message.descriptor.get(), deadline);

    // This includes a timeout before the first byte: that call returns timedOut, and later ones
    // closed.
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

        // Retries before any byte has gone attach it again; once part of the frame is out it must
        // not be sent a second time.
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

        // Without MSG_NOSIGNAL, writing to an end that has gone would raise SIGPIPE in the whole
        // process.
        const auto sent = ::sendmsg (socket.get(), &header, MSG_NOSIGNAL);

        if (sent < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;

            return Outcome::closed;
        }

        // A stream may take only part: if 10 bytes of a 17-byte frame go, the next round sends the
        // 7 from data + 10.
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

        // Tried before waiting, since one read may have brought several messages; the later ones
        // are returned without touching the socket.
        if (takeWholeMessage (message))
            return Outcome::done;

        // False from takeWholeMessage means either too few bytes so far or a broken frame; this
        // flag tells which.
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

    // True here means nothing arrived but the channel is still good; receive goes back to waiting.
    if (count < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;

    // Every descriptor gets an owner before any check below can return, so none leaks on those
    // paths.
    for (auto* attached = CMSG_FIRSTHDR (&header); attached != nullptr; attached = CMSG_NXTHDR (&header, attached))
    {
        if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS)
            continue;

        const auto descriptors = (attached->cmsg_len - CMSG_LEN (0)) / sizeof (int);

        for (size_t i = 0; i < descriptors; ++i)
        {
            int descriptor = -1;
            std::memcpy (&descriptor, CMSG_DATA (attached) + i * sizeof (int), sizeof (int));
            receivedDescriptors.emplace_back (descriptor);
        }
    }

    // Closed at once, whatever else was read: descriptors of another process's must never
    // pile up here.
    if (! limits.acceptsDescriptors && ! receivedDescriptors.empty())
    {
        receivedDescriptors.clear();
        breakReceiving ("It passed us a descriptor, which it never may");
        return false;
    }

    // Counts those left from earlier reads too: 3 waiting and 2 more make 5, which breaks the
    // channel.
    if (receivedDescriptors.size() > maxWaitingDescriptors)
    {
        receivedDescriptors.clear();
        breakReceiving ("It passed descriptors that no message of it declared");
        return false;
    }

    if (controlDataWasCut (header))
    {
        breakReceiving ("It passed more descriptors at once than any message may carry");
        return false;
    }

    // Looked at only after the control data, so that descriptors are taken over whatever the byte
    // count.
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

    if (header.carriesDescriptor > 1)
    {
        breakReceiving ("It sent a message that says it carries " + std::to_string (header.carriesDescriptor) + " descriptors");
        return false;
    }

    // Judged from the header alone, so an oversized message is turned down before its payload is
    // gathered.
    if (const auto limit = payloadLimitFor (header.type); header.length > limit)
    {
        breakReceiving ("It sent a message of " + std::to_string (header.length) + " bytes, where at most "
                        + std::to_string (limit) + " may come");
        return false;
    }

    const auto frameSize = sizeof (Header) + header.length;

    // Must come before the descriptor is taken: this runs again from the header once more bytes
    // arrive, and would otherwise take a second one.
    if (received.size() < frameSize)
        return false;

    UniqueFd descriptor;

    if (header.carriesDescriptor != 0)
    {
        // The descriptor travels with the frame's first byte, so with the whole frame here it must
        // have come already.
        if (receivedDescriptors.empty())
        {
            breakReceiving ("It sent a message that says it carries a descriptor, and none came with it");
            return false;
        }

        descriptor = std::move (receivedDescriptors.front());
        receivedDescriptors.pop_front();
    }

    // The caller's message is changed only from here on, when nothing can be rejected any more.
    message.type = header.type;
    message.payload.assign (received.begin() + sizeof (Header), received.begin() + (std::ptrdiff_t) frameSize);
    message.descriptor = std::move (descriptor);
    // Leaves the next frame's header, or part of it, at the front, where the next call looks for
    // it.
    received.erase (received.begin(), received.begin() + (std::ptrdiff_t) frameSize);
    return true;
}
} // namespace quarn::isolation
