#include "isolation/BlockChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace quarn::isolation;
using namespace std::chrono_literals;

Deadline after (std::chrono::milliseconds timeout)
{
    return std::chrono::steady_clock::now() + timeout;
}

/** Memory shared across fork() that ends right where an inaccessible page begins, so that a
    read or write past the region's end kills the test instead of passing unseen. A page of
    room for the test's own words lies before it. */
class GuardedMemory
{
public:
    explicit GuardedMemory (std::size_t regionSizeToUse)
        : regionSize (regionSizeToUse),
          pageSize ((std::size_t) ::sysconf (_SC_PAGESIZE)),
          length (pageSize * (2 + (regionSize + pageSize - 1) / pageSize))
    {
        mapping = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);

        if (mapping == MAP_FAILED)
            mapping = nullptr;
        else
            ::mprotect (bytes() + length - pageSize, pageSize, PROT_NONE);
    }

    ~GuardedMemory()
    {
        if (mapping != nullptr)
            ::munmap (mapping, length);
    }

    GuardedMemory (const GuardedMemory&) = delete;
    GuardedMemory& operator= (const GuardedMemory&) = delete;

    bool isValid() const { return mapping != nullptr; }
    void* region() const { return bytes() + length - pageSize - regionSize; }
    void* testWords() const { return mapping; }

    const std::size_t regionSize;

private:
    unsigned char* bytes() const { return static_cast<unsigned char*> (mapping); }

    const std::size_t pageSize, length;
    void* mapping = nullptr;
};

/** A helper played by a forked child, which only uses what is safe after fork(): the lock-free
    channel and plain system calls. Exit codes: 0 stopped when asked, 1 could not attach,
    2 waited too long for a block. Killed if the test leaves early. */
class ForkedHelper
{
public:
    template <typename Process>
    ForkedHelper (void* regionStart, std::size_t regionSize, Process process)
        : pid (::fork())
    {
        if (pid != 0)
            return;

        auto helper = BlockChannelHelper::attach (regionStart, regionSize);

        if (! helper)
            ::_exit (1);

        for (int blocksTaken = 1;; ++blocksTaken)
        {
            switch (helper->waitForRequest (after (10s)))
            {
                case RequestWait::block:    process (*helper, blocksTaken); helper->answer(); break;
                case RequestWait::stopped:  ::_exit (0);
                case RequestWait::timedOut: ::_exit (2);
            }
        }
    }

    ~ForkedHelper()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    ForkedHelper (const ForkedHelper&) = delete;
    ForkedHelper& operator= (const ForkedHelper&) = delete;

    bool isRunning() const { return pid > 0; }

    /** How the helper ended, once it was asked to stop. */
    int waitForEnd()
    {
        int status = -1;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    pid_t pid;
};

bool operator== (const TransportInfo& a, const TransportInfo& b)
{
    return a.isPlaying == b.isPlaying && a.isOffline == b.isOffline && a.ppqPosition == b.ppqPosition && a.bpm == b.bpm
        && a.samplePosition == b.samplePosition && a.timeSignatureNumerator == b.timeSignatureNumerator
        && a.timeSignatureDenominator == b.timeSignatureDenominator;
}

/** Exact in float, and different for every block, channel and sample a test uses. */
float inputSample (int block, std::uint32_t channel, std::uint32_t sample)
{
    return (float) (block * 2048 + (int) channel * 1024 + (int) sample) * 0.25f;
}

/** Fills the block's inputs. */
void writeAudio (BlockChannelHost& host, int block)
{
    for (std::uint32_t channel = 0; channel < host.getNumChannels(); ++channel)
        for (std::uint32_t sample = 0; sample < host.getNumSamples(); ++sample)
            host.getAudioChannel (channel)[sample] = inputSample (block, channel, sample);
}

/** How many samples of an answered block are not its own input doubled. */
int wrongSamples (const BlockChannelHost& host, int block)
{
    int wrong = 0;

    for (std::uint32_t channel = 0; channel < host.getNumChannels(); ++channel)
        for (std::uint32_t sample = 0; sample < host.getNumSamples(); ++sample)
            wrong += host.getAudioChannel (channel)[sample] != 2.0f * inputSample (block, channel, sample) ? 1 : 0;

    return wrong;
}

void doubleAudio (BlockChannelHelper& helper)
{
    for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
        for (std::uint32_t sample = 0; sample < helper.getNumSamples(); ++sample)
            helper.getAudioChannel (channel)[sample] *= 2.0f;
}

void echoEvents (BlockChannelHelper& helper)
{
    MidiEvent event;
    ParameterChange change;

    for (std::uint32_t i = 0; i < helper.getNumMidiIn(); ++i)
        if (helper.readMidiIn (i, event))
            helper.addMidiOut (event);

    for (std::uint32_t i = 0; i < helper.getNumParameterChangesIn(); ++i)
        if (helper.readParameterChangeIn (i, change))
            helper.addParameterChangeOut (change);
}

std::array<std::uint8_t, 5> eventBytes (int block, std::uint32_t i)
{
    return { 0x90, (std::uint8_t) (block % 128), (std::uint8_t) i, 0xf7, (std::uint8_t) (block / 128) };
}

std::uint32_t eventSize (std::uint32_t i)
{
    return 1 + i % 5;
}

//==============================================================================
TEST (BlockChannel, AHelperProcessAnswersEveryBlockWithThatBlocksData)
{
    BlockLayout layout;
    layout.maxChannels = 2;
    layout.maxBlockSamples = 1024;
    layout.maxMidiEvents = 8;
    layout.maxParameterChanges = 4;

    GuardedMemory memory (layout.regionSize());
    ASSERT_TRUE (memory.isValid());
    auto host = BlockChannelHost::create (memory.region(), memory.regionSize, layout);
    ASSERT_TRUE (host.has_value());

    // The helper tells what transport it saw here, before it answers.
    auto& seenTransport = *::new (memory.testWords()) TransportInfo();

    ForkedHelper helperProcess (memory.region(), memory.regionSize, [&] (BlockChannelHelper& helper, int) {
        seenTransport = helper.getTransport();
        doubleAudio (helper);
        echoEvents (helper);
    });
    ASSERT_TRUE (helperProcess.isRunning());

    const std::uint32_t blockSizes[] = { 1, 64, 333, 1024 };

    for (int block = 0; block < 300; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        TransportInfo transport;
        transport.isPlaying = block % 2 == 0;
        transport.isOffline = block % 3 == 0;
        transport.ppqPosition = block * 0.25 - 2.0;
        transport.bpm = 60.0 + block;
        transport.samplePosition = (std::int64_t (1) << 40) + block * 1024;
        transport.timeSignatureNumerator = 1 + block % 7;
        transport.timeSignatureDenominator = 1 << (block % 4);

        const auto numSamples = blockSizes[block % 4];
        const auto numChannels = 1 + (std::uint32_t) block % 2;
        ASSERT_TRUE (host->beginBlock (numSamples, numChannels, transport));
        ASSERT_EQ (host->getNumChannels(), numChannels);
        EXPECT_EQ (host->getAudioChannel (numChannels), nullptr);
        writeAudio (*host, block);

        // Up to one more event and change than the layout holds: the one over is refused.
        const auto numEvents = (std::uint32_t) block % (layout.maxMidiEvents + 2);
        const auto numChanges = (std::uint32_t) block % (layout.maxParameterChanges + 2);

        for (std::uint32_t i = 0; i < numEvents; ++i)
            EXPECT_EQ (host->addMidiEvent (i * 7 % numSamples, eventBytes (block, i).data(), eventSize (i)), i < layout.maxMidiEvents);

        for (std::uint32_t i = 0; i < numChanges; ++i)
            EXPECT_EQ (host->addParameterChange ({ (std::uint32_t) block * 10 + i, i % numSamples, (i + 1) / 8.0 }),
                       i < layout.maxParameterChanges);

        ASSERT_EQ (host->exchange (after (10s)), BlockOutcome::answered);
        EXPECT_EQ (wrongSamples (*host, block), 0);
        EXPECT_TRUE (seenTransport == transport);

        ASSERT_EQ (host->getNumMidiOut(), std::min (numEvents, layout.maxMidiEvents));

        for (std::uint32_t i = 0; i < host->getNumMidiOut(); ++i)
        {
            MidiEvent event;
            ASSERT_TRUE (host->readMidiOut (i, event));
            EXPECT_EQ (event.sampleOffset, i * 7 % numSamples);
            ASSERT_EQ (event.size, eventSize (i));
            EXPECT_EQ (std::memcmp (event.bytes, eventBytes (block, i).data(), event.size), 0);
        }

        ASSERT_EQ (host->getNumParameterChangesOut(), std::min (numChanges, layout.maxParameterChanges));

        for (std::uint32_t i = 0; i < host->getNumParameterChangesOut(); ++i)
        {
            ParameterChange change;
            ASSERT_TRUE (host->readParameterChangeOut (i, change));
            EXPECT_EQ (change.index, (std::uint32_t) block * 10 + i);
            EXPECT_EQ (change.sampleOffset, i % numSamples);
            EXPECT_EQ (change.value, (i + 1) / 8.0);
        }
    }

    host->requestStop();
    const auto status = helperProcess.waitForEnd();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "helper status " << status;
}

TEST (BlockChannel, ALateAnswerNeverStandsForAnotherBlock)
{
    BlockLayout layout;
    layout.maxChannels = 2;
    layout.maxBlockSamples = 256;

    GuardedMemory memory (layout.regionSize());
    ASSERT_TRUE (memory.isValid());
    auto host = BlockChannelHost::create (memory.region(), memory.regionSize, layout);
    ASSERT_TRUE (host.has_value());

    auto& letGo = *::new (memory.testWords()) std::atomic<std::uint32_t> (0);
    auto* const regionStart = memory.region();
    constexpr float lateMarker = -1.0f; // no block's doubled input
    const std::uint8_t lateEvent[] = { 0xb0, 0x7b, 0x00 };

    ForkedHelper helperProcess (regionStart, memory.regionSize, [&] (BlockChannelHelper& helper, int blocksTaken) {
        const auto overwriteWithMarker = [&] {
            for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
                std::fill (helper.getAudioChannel (channel), helper.getAudioChannel (channel) + helper.getNumSamples(), lateMarker);
        };

        if (blocksTaken == 1)
        {
            // Overruns its deadline until the test lets go, then answers with what no other
            // block may ever be given.
            Wakeup (letGo).waitUntil (0, after (10s));
            overwriteWithMarker();
            helper.addMidiOut ({ 0, 3, { lateEvent[0], lateEvent[1], lateEvent[2] } });
            return;
        }

        if (blocksTaken == 2)
        {
            // Answers the block before once more, as a confused helper might, while the host
            // waits for this one; then answers this one properly a little later.
            static float inputs[2][256];

            for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
                std::copy (helper.getAudioChannel (channel), helper.getAudioChannel (channel) + helper.getNumSamples(), inputs[channel]);

            overwriteWithMarker();
            auto& header = *static_cast<BlockHeader*> (regionStart);
            header.answerSequence.store (header.requestSequence.load() - 1, std::memory_order_release);
            Wakeup (header.answerWake).signal();

            timespec pause { 0, 50 * 1000000 };
            ::nanosleep (&pause, nullptr);

            for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
                std::copy (inputs[channel], inputs[channel] + helper.getNumSamples(), helper.getAudioChannel (channel));
        }

        doubleAudio (helper);
    });
    ASSERT_TRUE (helperProcess.isRunning());

    const auto startBlock = [&] (int block) {
        if (! host->beginBlock (256, 2, {}))
            return false;

        writeAudio (*host, block);
        return true;
    };

    // The helper holds on to the first block: it is missed, and nothing of it is left to read.
    ASSERT_TRUE (startBlock (1));
    EXPECT_EQ (host->exchange (after (100ms)), BlockOutcome::missed);
    EXPECT_TRUE (host->isHelperBehind());
    EXPECT_EQ (host->getAudioChannel (0), nullptr);
    EXPECT_EQ (host->getNumMidiOut(), 0u);

    // While it still owes that answer, the next block is not sent, and not waited for either.
    EXPECT_FALSE (startBlock (2));
    EXPECT_FALSE (host->addMidiEvent (0, lateEvent, 3));
    EXPECT_EQ (host->getAudioChannel (0), nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ (host->exchange (started + 10s), BlockOutcome::missed);
    EXPECT_LT (std::chrono::steady_clock::now() - started, 5s) << "waited for a block it never sent";

    // The late answer comes; the first block the host can start again is answered with its
    // own data, although the helper signals the late answer once more while it waits.
    Wakeup (letGo).signal();
    int block = 3;

    for (const auto giveUp = after (10s); ! startBlock (block); ++block)
    {
        ASSERT_LT (std::chrono::steady_clock::now(), giveUp) << "the late answer never freed the channel";
        timespec pause { 0, 1000000 };
        ::nanosleep (&pause, nullptr);
    }

    EXPECT_FALSE (host->isHelperBehind());

    for (int i = 0; i < 2; ++i, ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));

        if (i > 0)
        {
            ASSERT_TRUE (startBlock (block));
        }

        ASSERT_EQ (host->exchange (after (10s)), BlockOutcome::answered);
        EXPECT_EQ (wrongSamples (*host, block), 0);
        EXPECT_EQ (host->getNumMidiOut(), 0u);
    }

    host->requestStop();
    const auto status = helperProcess.waitForEnd();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "helper status " << status;
}
} // namespace
