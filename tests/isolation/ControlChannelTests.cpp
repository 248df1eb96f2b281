/*
 * Checks the message channel between this process and a helper over a pair of connected sockets,
 * mostly by wrapping one end in a `ControlChannel` and writing raw bytes to the other. A frame is
 * three 32-bit words, the type, the payload length and a flag for an attached descriptor, followed
 * by the payload. The tests separate outcomes that leave the channel usable from those that end
 * it: a receive that times out and a message refused for its size keep it open, while a send cut
 * off by its deadline, a frame that cannot be valid or a closed peer closes it for good.
 */
#include "isolation/ControlChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>

namespace
{
using quarn::isolation::ControlChannel;
using quarn::isolation::UniqueFd;
using Outcome = ControlChannel::Outcome;

// A deadline is a point in time and not a duration, so it is made anew for each call; one kept in
// a variable would run down across several calls.
ControlChannel::Clock::time_point in (int milliseconds)
{
    return ControlChannel::Clock::now() + std::chrono::milliseconds (milliseconds);
}

// A channel under test and the bare socket at its other end, which a test may write to, close, or
// wrap in a channel of its own. The limits apply to our end alone.
struct Connected
{
    explicit Connected (ControlChannel::Limits limits = ControlChannel::Limits())
    {
        auto ends = ControlChannel::makeSocketPair();
        ours = std::make_unique<ControlChannel> (std::move (ends.first), std::move (limits));
        theirs = std::move (ends.second);
    }

    std::unique_ptr<ControlChannel> ours;
    // Resetting it closes the helper's side, as if the helper had gone.
    UniqueFd theirs;
};

/** Writes raw bytes to the helper's end, as a helper that may be broken would. */
void writeRaw (const UniqueFd& end, const void* data, size_t size)
{
    // One call has to take all the bytes; a partial write fails the test and is not continued.
    ASSERT_EQ (::write (end.get(), data, size), (ssize_t) size);
}

TEST (ControlChannel, CarriesMessagesOfAnySizeWithADescriptorBothWays)
{
    Connected pair;
    // Takes over the bare end with the default limits, under which it accepts descriptors.
    ControlChannel helper (std::move (pair.theirs));

    for (const size_t size : { size_t (0), size_t (1), size_t (3'000'000) }) // beyond the socket's buffer too
    {
        SCOPED_TRACE (size);
        int pipeEnds[2];
        ASSERT_EQ (::pipe (pipeEnds), 0);
        UniqueFd readEnd (pipeEnds[0]);

        ControlChannel::Message sent;
        sent.type = 7;
        sent.payload.resize (size);

        // Multiplying by 31 and cutting to a byte makes neighbours differ, for example 279 becomes
        // 23 at index 9, so bytes lost or out of place show up in the comparison.
        for (size_t i = 0; i < size; ++i)
            sent.payload[i] = (std::uint8_t) (i * 31);

        // The message owns the pipe's write end from here on, while `readEnd` keeps the other.
        sent.descriptor.reset (pipeEnds[1]);

        ControlChannel::Message received;
        // The reader needs its own thread: 3,000,000 bytes do not fit into the socket's buffer, so
        // a send with nobody reading would stall until its deadline.
        std::thread reader ([&] { EXPECT_EQ (helper.receive (received, in (10000)), Outcome::done); });
        EXPECT_EQ (pair.ours->send (sent, in (10000)), Outcome::done);
        // Joined before `received` is looked at, since the other thread writes to it.
        reader.join();

        EXPECT_EQ (received.type, 7u);
        EXPECT_EQ (received.payload, sent.payload);
        ASSERT_TRUE (received.descriptor.isValid());

        // The descriptor that came is the pipe's write end.
        sent.descriptor.reset();
        // The kernel gave the receiver a descriptor of its own for the same pipe, so it still
        // works after the sender's was closed.
        ASSERT_EQ (::write (received.descriptor.get(), "x", 1), 1);
        char got = 0;
        EXPECT_EQ (::read (readEnd.get(), &got, 1), 1);
        EXPECT_EQ (got, 'x');

        ControlChannel::Message answer;
        answer.type = 8;
        answer.payload = { 1, 2, 3 };
        // Three bytes fit into the socket's buffer, so this direction can send and then receive on
        // one thread.
        EXPECT_EQ (helper.send (answer, in (1000)), Outcome::done);
        ControlChannel::Message back;
        EXPECT_EQ (pair.ours->receive (back, in (1000)), Outcome::done);
        EXPECT_EQ (back.type, 8u);
        EXPECT_EQ (back.payload, answer.payload);
        EXPECT_FALSE (back.descriptor.isValid());
    }
}

TEST (ControlChannel, AReceiveThatTimesOutKeepsWhatCameForTheNextOne)
{
    Connected pair;
    ControlChannel::Message message;
    EXPECT_EQ (pair.ours->receive (message, in (20)), Outcome::timedOut);

    // Type 5, four bytes of payload, no descriptor.
    const std::uint32_t header[] = { 5, 4, 0 };
    writeRaw (pair.theirs, header, sizeof (header));
    writeRaw (pair.theirs, "ab", 2);
    EXPECT_EQ (pair.ours->receive (message, in (20)), Outcome::timedOut) << "half a message is no message";

    // Header and "ab" were already taken from the socket by the receive that timed out. The
    // channel has to hold them itself, or these two bytes would be read as the start of a new
    // header.
    writeRaw (pair.theirs, "cd", 2);
    ASSERT_EQ (pair.ours->receive (message, in (1000)), Outcome::done);
    EXPECT_EQ (message.type, 5u);
    EXPECT_EQ (std::string (message.payload.begin(), message.payload.end()), "abcd");
    EXPECT_FALSE (pair.ours->isClosed());
}

TEST (ControlChannel, EndsWhenTheOtherSideGoesOrSendsWhatNoMessageCanBe)
{
    struct Case
    {
        const char* what;
        std::vector<std::uint32_t> header; // empty: the other side closes
    };

    // In the third case the flag promises a descriptor and the frame arrives without one. The
    // channel has to close on that at once; waiting for it would give `timedOut` instead.
    const Case cases[] = {
        { "the other side closed", {} },
        { "a length beyond any payload", { 1, ControlChannel::maxPayloadBytes + 1, 0 } },
        { "a descriptor said to come that never came", { 1, 0, 1 } },
        { "a descriptor flag that is no flag", { 1, 0, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Connected pair;

        if (c.header.empty())
            pair.theirs.reset();
        else
            writeRaw (pair.theirs, c.header.data(), c.header.size() * sizeof (std::uint32_t));

        ControlChannel::Message message;
        EXPECT_EQ (pair.ours->receive (message, in (2000)), Outcome::closed);
        EXPECT_TRUE (pair.ours->isClosed());
        // The end is final: a further receive reports it again and does not wait for data.
        EXPECT_EQ (pair.ours->receive (message, in (2000)), Outcome::closed);
    }
}

/** How many descriptors this process has open. */
int openDescriptors()
{
    // Reading the folder opens a descriptor that is counted as well, so each result is one too
    // high. That cancels out as long as results are compared with each other.
    int count = 0;

    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        while (auto* entry = ::readdir (folder))
            count += entry->d_name[0] != '.' ? 1 : 0;

        ::closedir (folder);
    }

    return count;
}

/** Sends a frame of `type` with `length` bytes of payload claimed and, with it, `descriptor`. */
void writeWithDescriptor (const UniqueFd& end, std::uint32_t type, bool declared, int descriptor)
{
    // The length word is 0 here. `declared` sets the flag word alone; the descriptor is attached
    // either way, which lets a test send one that the frame does not mention.
    const std::uint32_t header[] { type, 0, declared ? 1u : 0u };
    iovec part { const_cast<std::uint32_t*> (header), sizeof (header) };
    // `CMSG_SPACE` includes the padding after the data, and the alignment is that of the header
    // that `CMSG_FIRSTHDR` places at its start.
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int))] {};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof (control);
    auto* attached = CMSG_FIRSTHDR (&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    // `CMSG_LEN` counts header and data without the trailing padding, so it is not interchangeable
    // with the size of the buffer.
    attached->cmsg_len = CMSG_LEN (sizeof (int));
    std::memcpy (CMSG_DATA (attached), &descriptor, sizeof (int));
    // Without `MSG_NOSIGNAL`, a peer that has closed would raise SIGPIPE and end the test runner
    // instead of failing this check.
    ASSERT_EQ (::sendmsg (end.get(), &message, MSG_NOSIGNAL), (ssize_t) sizeof (header));
}

TEST (ControlChannel, DescriptorsAPeerPassesWithoutCauseNeverPileUp)
{
    // One end that takes none (ours, from a helper), one that takes those its messages declare
    // (the helper's, from us): either way, what comes without cause is closed, and says why.
    struct Case
    {
        const char* what;
        // `acceptsDescriptors` goes into our end's limits, `declared` into the frame's flag word.
        bool acceptsDescriptors, declared;
        const char* reason;
    };

    const Case cases[] = {
        { "to an end that takes none", false, true, "It passed us a descriptor, which it never may" },
        { "undeclared, to an end that takes them", true, false, "It passed descriptors that no message of it declared" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = openDescriptors();

        {
            // This scope closes the channel, the bare end and the passed descriptor before the
            // last count is taken.
            ControlChannel::Limits limits;
            limits.acceptsDescriptors = c.acceptsDescriptors;
            Connected pair (limits);
            // Taken once the pair exists, so its sockets belong to the baseline.
            const auto beforeSending = openDescriptors();
            UniqueFd passed (::open ("/dev/null", O_RDONLY | O_CLOEXEC));

            // As many as it took a helper to leave 1,200 descriptors open once, each read as it
            // comes, until the channel ends.
            for (int i = 0; i < 300 && ! pair.ours->isClosed(); ++i)
            {
                writeWithDescriptor (pair.theirs, 7, c.declared, passed.get());
                ControlChannel::Message message;
                // The outcome is not checked for each round. The loop stops once the channel is
                // closed, because the next write to it would fail.
                pair.ours->receive (message, in (2000));
            }

            EXPECT_TRUE (pair.ours->isClosed());
            EXPECT_EQ (pair.ours->getBreakReason(), c.reason);
            // Counted while the channel still exists: 1 is `passed` itself, and up to 8 more may
            // have come with a single read.
            EXPECT_LE (openDescriptors(), beforeSending + 1 + 8) << "the one passed, and no more than a read's worth";
        }

        EXPECT_EQ (openDescriptors(), before);
    }
}

TEST (ControlChannel, AMessageLongerThanItsTypeMayCarryEndsTheChannelBeforeItIsRead)
{
    ControlChannel::Limits limits;
    limits.maxPayloadFor = [] (std::uint32_t type) { return type == 9 ? 1024u : ControlChannel::maxPayloadBytes; };
    Connected pair (limits);

    // The description of a target, 64 MB long: nothing is made of it.
    const std::uint32_t header[] { 9, 64u << 20, 0 };
    // The header goes out alone, without payload. 64 << 20 is 67108864, above the 1024 allowed for
    // type 9, so the length by itself has to end the channel.
    writeRaw (pair.theirs, header, sizeof (header));

    ControlChannel::Message message;
    EXPECT_EQ (pair.ours->receive (message, in (2000)), Outcome::closed);
    EXPECT_EQ (pair.ours->getBreakReason(), "It sent a message of 67108864 bytes, where at most 1024 may come");
}

TEST (ControlChannel, AMessageTooLargeForAnyChannelIsRefusedAndTheChannelGoesOn)
{
    Connected pair;
    ControlChannel::Message huge;
    // The cast comes before the addition, so the sum is done in `size_t`.
    huge.payload.resize ((size_t) ControlChannel::maxPayloadBytes + 1);
    EXPECT_EQ (pair.ours->send (huge, in (1000)), Outcome::refused);
    EXPECT_FALSE (pair.ours->isClosed());
}

TEST (ControlChannel, ASendToAHelperThatStoppedReadingEndsAtItsDeadlineAndBreaksTheChannel)
{
    Connected pair;
    ControlChannel::Message big;
    // More than the socket's buffer holds, and nobody reads, so the send gets stuck partway
    // through the frame.
    big.payload.resize (8'000'000);

    EXPECT_EQ (pair.ours->send (big, in (100)), Outcome::timedOut);
    EXPECT_TRUE (pair.ours->isClosed());

    ControlChannel::Message small;
    EXPECT_EQ (pair.ours->send (small, in (100)), Outcome::closed) << "the other end cannot tell where it would start";
}

TEST (ControlChannel, ASendToAHelperThatIsGoneSaysSoWithoutASignal)
{
    Connected pair;
    pair.theirs.reset();
    ControlChannel::Message message;
    message.payload.resize (10);
    // Writing to a socket whose peer is closed raises SIGPIPE by default, which would end the
    // runner, so reaching this result at all is part of the check.
    EXPECT_EQ (pair.ours->send (message, in (1000)), Outcome::closed);
}
} // namespace
