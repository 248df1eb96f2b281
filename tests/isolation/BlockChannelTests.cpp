/*
 * Tests the channel in shared memory through which a host process hands audio blocks, events and
 * parameter changes to a helper process and takes back the answers. The host begins a block, fills
 * it and calls exchange(); the helper waits for the request, works on the same memory and answers,
 * until requestStop() ends its loop. Some tests fork a real helper, while others hold both ends in
 * one process and write the other side's part straight into the region. The region of most tests
 * ends at an inaccessible page, so an access past it stops the run. The host end has to lay the
 * region out before a helper can attach.
 */
#include "isolation/BlockChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace quarn::isolation;
using namespace std::chrono_literals;

// Waits take a point in time, not a duration, so this is called right at the wait; the steady
// clock is not moved by changes of the system time.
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
    // The length is the region rounded up to whole pages plus two: one for the test's words, one
    // as the guard. With pages of 4096 bytes a region of 5000 needs two, so four pages or 16384
    // bytes are mapped.
    explicit GuardedMemory (std::size_t regionSizeToUse)
        : regionSize (regionSizeToUse),
          pageSize ((std::size_t) ::sysconf (_SC_PAGESIZE)),
          length (pageSize * (2 + (regionSize + pageSize - 1) / pageSize))
    {
        // The mapping is shared, so that after fork() both processes write to the same pages;
        // private pages would part at the first write.
        mapping = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);

        // A failed mapping becomes null, the one value that isValid() and the destructor look for.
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

    // A copy would unmap the same pages a second time.
    GuardedMemory (const GuardedMemory&) = delete;
    GuardedMemory& operator= (const GuardedMemory&) = delete;

    // Ask this before region() or testWords(), which only do arithmetic on the mapping.
    bool isValid() const { return mapping != nullptr; }
    // Counted back from the guard page: in the example above 16384 - 4096 - 5000 = 7288. The start
    // is therefore only as well aligned as the size allows, and the channel wants it on a cache
    // line.
    void* region() const { return bytes() + length - pageSize - regionSize; }
    // Anonymous memory starts as zeros; tests construct their own words here, outside the region
    // that the channel owns.
    void* testWords() const { return mapping; }

    // Declared ahead of pageSize and length, because members are initialised in order of
    // declaration and length is worked out from both.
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
    // Returns only in the parent. The child stays in the loop below until _exit(), so it never
    // unwinds into the test that made it. The host must have laid out the region before, as the
    // child attaches at once.
    template <typename Process>
    ForkedHelper (void* regionStart, std::size_t regionSize, Process process)
        : pid (::fork())
    {
        // The parent leaves here, also with -1 after a failed fork(), which isRunning() then
        // tells.
        if (pid != 0)
            return;

        auto helper = BlockChannelHelper::attach (regionStart, regionSize);

        if (! helper)
            ::_exit (1);

        // Counts from 1 and is handed to the process function, so a test can have the helper treat
        // its first blocks differently.
        for (int blocksTaken = 1;; ++blocksTaken)
        {
            // Each wait gets ten seconds of its own, so a long test does not run out of time as
            // long as blocks keep coming.
            switch (helper->waitForRequest (after (10s)))
            {
                // The answer goes out only after processing is done; the break leaves just the
                // switch, and the loop waits for the next block.
                case RequestWait::block:    process (*helper, blocksTaken); helper->answer(); break;
                case RequestWait::stopped:  ::_exit (0);
                case RequestWait::timedOut: ::_exit (2);
            }
        }
    }

    ~ForkedHelper()
    {
        // A pid of -1 must not get as far as kill(), where it would mean every process this user
        // may signal. SIGKILL also ends a helper that is stuck in its process function.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    ForkedHelper (const ForkedHelper&) = delete;
    ForkedHelper& operator= (const ForkedHelper&) = delete;

    // False if fork() failed, and again after waitForEnd().
    bool isRunning() const { return pid > 0; }

    /** How the helper ended, once it was asked to stop. */
    int waitForEnd()
    {
        // Should waitpid() fail, -1 remains, which does not read as a normal exit.
        int status = -1;
        ::waitpid (pid, &status, 0);
        // The id is free again once the child is reaped; forgetting it keeps the destructor from
        // killing a stranger.
        pid = -1;
        return status;
    }

private:
    pid_t pid;
};

// Exact comparison is right even for the doubles, since they are carried across as they are and
// not computed again. Going field by field leaves padding bytes out of it.
bool operator== (const TransportInfo& a, const TransportInfo& b)
{
    return a.isPlaying == b.isPlaying && a.isOffline == b.isOffline && a.ppqPosition == b.ppqPosition && a.bpm == b.bpm
        && a.samplePosition == b.samplePosition && a.timeSignatureNumerator == b.timeSignatureNumerator
        && a.timeSignatureDenominator == b.timeSignatureDenominator;
}

/** Exact in float, and different for every block, channel and sample a test uses. */
float inputSample (int block, std::uint32_t channel, std::uint32_t sample)
{
    // Block 3, channel 1, sample 5 gives (6144 + 1024 + 5) * 0.25 = 1793.25. The spacing keeps
    // values apart for up to two channels of 1024 samples, and the largest whole number, below
    // 615,000 for 300 blocks, fits a float's 24 bits.
    return (float) (block * 2048 + (int) channel * 1024 + (int) sample) * 0.25f;
}

/** Fills the block's inputs. */
void writeAudio (BlockChannelHost& host, int block)
{
    // The loops follow the block now begun, so beginBlock() must have succeeded first.
    for (std::uint32_t channel = 0; channel < host.getNumChannels(); ++channel)
        for (std::uint32_t sample = 0; sample < host.getNumSamples(); ++sample)
            host.getAudioChannel (channel)[sample] = inputSample (block, channel, sample);
}

/** How many samples of an answered block are not its own input doubled. */
int wrongSamples (const BlockChannelHost& host, int block)
{
    // A count instead of one check per sample, so a broken block gives one failure and shows how
    // much of it is wrong. Doubling is exact in float, so no tolerance is needed.
    int wrong = 0;

    for (std::uint32_t channel = 0; channel < host.getNumChannels(); ++channel)
        for (std::uint32_t sample = 0; sample < host.getNumSamples(); ++sample)
            wrong += host.getAudioChannel (channel)[sample] != 2.0f * inputSample (block, channel, sample) ? 1 : 0;

    return wrong;
}

// Works in place, since input and output are the same memory: a block processed twice would come
// back quadrupled.
void doubleAudio (BlockChannelHelper& helper)
{
    for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
        for (std::uint32_t sample = 0; sample < helper.getNumSamples(); ++sample)
            helper.getAudioChannel (channel)[sample] *= 2.0f;
}

// Copies each event and change through the checked calls, so one that is refused on reading is
// left out of the answer.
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

// Block 200 gives 72 in the second byte and 1 in the last, since 200 = 128 + 72. Events shorter
// than five bytes are cut from the front and lose that last byte.
std::array<std::uint8_t, 5> eventBytes (int block, std::uint32_t i)
{
    return { 0x90, (std::uint8_t) (block % 128), (std::uint8_t) i, 0xf7, (std::uint8_t) (block / 128) };
}

// Sizes run through 1 to 5 and start over: event 4 has five bytes, event 5 has one.
std::uint32_t eventSize (std::uint32_t i)
{
    return 1 + i % 5;
}

//==============================================================================
TEST (BlockChannel, AHelperProcessAnswersEveryBlockWithThatBlocksData)
{
    // The event and change limits are small, so that the blocks below regularly go past them.
    BlockLayout layout;
    layout.maxChannels = 2;
    layout.maxBlockSamples = 1024;
    layout.maxMidiEvents = 8;
    layout.maxParameterChanges = 4;

    GuardedMemory memory (layout.regionSize());
    ASSERT_TRUE (memory.isValid());
    // Has to come before the fork, since the child attaches as soon as it exists and exits with 1
    // if it finds no channel.
    auto host = BlockChannelHost::create (memory.region(), memory.regionSize, layout);
    ASSERT_TRUE (host.has_value());

    // The helper tells what transport it saw here, before it answers.
    auto& seenTransport = *::new (memory.testWords()) TransportInfo();

    // The host reads this struct only once exchange() says answered, and the helper writes it
    // before it answers, so a plain struct needs no lock.
    ForkedHelper helperProcess (memory.region(), memory.regionSize, [&] (BlockChannelHelper& helper, int) {
        seenTransport = helper.getTransport();
        doubleAudio (helper);
        echoEvents (helper);
    });
    ASSERT_TRUE (helperProcess.isRunning());

    // From a single sample to the longest block the layout allows, with an odd size between.
    const std::uint32_t blockSizes[] = { 1, 64, 333, 1024 };

    for (int block = 0; block < 300; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        TransportInfo transport;
        transport.isPlaying = block % 2 == 0;
        transport.isOffline = block % 3 == 0;
        // Runs from -2.0 upwards and passes zero at block 8, so negative positions are carried
        // too.
        transport.ppqPosition = block * 0.25 - 2.0;
        transport.bpm = 60.0 + block;
        // Above 2^40, so a position cut to 32 bits anywhere on the way would be noticed.
        transport.samplePosition = (std::int64_t (1) << 40) + block * 1024;
        transport.timeSignatureNumerator = 1 + block % 7;
        transport.timeSignatureDenominator = 1 << (block % 4);

        const auto numSamples = blockSizes[block % 4];
        // Odd blocks have two channels and sizes 64 or 1024, even ones have one channel and sizes
        // 1 or 333. Every fourth block thus fills the audio area completely.
        const auto numChannels = 1 + (std::uint32_t) block % 2;
        ASSERT_TRUE (host->beginBlock (numSamples, numChannels, transport));
        ASSERT_EQ (host->getNumChannels(), numChannels);
        // With one channel in the block this is null although the layout has room for two: the
        // block's own count decides.
        EXPECT_EQ (host->getAudioChannel (numChannels), nullptr);
        writeAudio (*host, block);

        // Up to one more event and change than the layout holds: the one over is refused.
        const auto numEvents = (std::uint32_t) block % (layout.maxMidiEvents + 2);
        // Events go from 0 to 9 against a limit of 8, changes from 0 to 5 against a limit of 4. In
        // block 9 the ninth event is refused, in block 5 the fifth change.
        const auto numChanges = (std::uint32_t) block % (layout.maxParameterChanges + 2);

        for (std::uint32_t i = 0; i < numEvents; ++i)
            EXPECT_EQ (host->addMidiEvent (i * 7 % numSamples, eventBytes (block, i).data(), eventSize (i)), i < layout.maxMidiEvents);

        // The values are eighths, from 0.125 to 0.625, which a double holds exactly and which need
        // no clamping.
        for (std::uint32_t i = 0; i < numChanges; ++i)
            EXPECT_EQ (host->addParameterChange ({ (std::uint32_t) block * 10 + i, i % numSamples, (i + 1) / 8.0 }),
                       i < layout.maxParameterChanges);

        ASSERT_EQ (host->exchange (after (10s)), BlockOutcome::answered);
        EXPECT_EQ (wrongSamples (*host, block), 0);
        EXPECT_TRUE (seenTransport == transport);

        // The refused event was never sent, so the echo is as long as what was accepted.
        ASSERT_EQ (host->getNumMidiOut(), std::min (numEvents, layout.maxMidiEvents));

        for (std::uint32_t i = 0; i < host->getNumMidiOut(); ++i)
        {
            MidiEvent event;
            ASSERT_TRUE (host->readMidiOut (i, event));
            EXPECT_EQ (event.sampleOffset, i * 7 % numSamples);
            ASSERT_EQ (event.size, eventSize (i));
            // Only the bytes within the event's size were sent; beyond them there is nothing to
            // compare.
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

    // Wakes the helper from its wait for block 301, so that it exits with 0 instead of timing out
    // with 2.
    host->requestStop();
    const auto status = helperProcess.waitForEnd();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "helper status " << status;
}

// The helper answers the first block far too late and, during the second it gets, signals the old
// answer again. The host may take neither for the block it is waiting for.
TEST (BlockChannel, ALateAnswerNeverStandsForAnotherBlock)
{
    BlockLayout layout;
    layout.maxChannels = 2;
    layout.maxBlockSamples = 256;

    GuardedMemory memory (layout.regionSize());
    ASSERT_TRUE (memory.isValid());
    auto host = BlockChannelHost::create (memory.region(), memory.regionSize, layout);
    ASSERT_TRUE (host.has_value());

    // The helper waits for as long as this word is 0. It lies outside the region, so the channel
    // has no part in it.
    auto& letGo = *::new (memory.testWords()) std::atomic<std::uint32_t> (0);
    auto* const regionStart = memory.region();
    // Inputs are never negative, so a doubled one cannot be -1 and a single sample of the late
    // answer would be counted as wrong.
    constexpr float lateMarker = -1.0f; // no block's doubled input
    const std::uint8_t lateEvent[] = { 0xb0, 0x7b, 0x00 };

    // The helper acts by the number of blocks it has taken, which differs from the host's block
    // numbers, as the host also counts blocks it could not send.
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
            // An event besides the audio, so that a late answer would also show in the host's MIDI
            // count, which stays at 0 throughout.
            helper.addMidiOut ({ 0, 3, { lateEvent[0], lateEvent[1], lateEvent[2] } });
            return;
        }

        if (blocksTaken == 2)
        {
            // Answers the block before once more, as a confused helper might, while the host
            // waits for this one; then answers this one properly a little later.
            static float inputs[2][256];

            // The marker is about to overwrite the memory that holds the inputs, so they are set
            // aside for the proper answer.
            for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
                std::copy (helper.getAudioChannel (channel), helper.getAudioChannel (channel) + helper.getNumSamples(), inputs[channel]);

            overwriteWithMarker();
            auto& header = *static_cast<BlockHeader*> (regionStart);
            // With a request numbered 2 this stores 1, the number of the answer before. The host
            // must compare numbers and not take every wake-up for its answer. The release order
            // makes the marker visible no later than the number.
            header.answerSequence.store (header.requestSequence.load() - 1, std::memory_order_release);
            Wakeup (header.answerWake).signal();

            // 50 ms give the host time to wake and, if it wrongly accepted the old number, to read
            // the markers.
            timespec pause { 0, 50 * 1000000 };
            ::nanosleep (&pause, nullptr);

            // With the inputs back in place the block goes through the ordinary doubling below,
            // like the third and later ones.
            for (std::uint32_t channel = 0; channel < helper.getNumChannels(); ++channel)
                std::copy (inputs[channel], inputs[channel] + helper.getNumSamples(), helper.getAudioChannel (channel));
        }

        doubleAudio (helper);
    });
    ASSERT_TRUE (helperProcess.isRunning());

    // False while the channel is still owed an answer; in that case nothing is written, because
    // the memory may be in the helper's hands.
    const auto startBlock = [&] (int block) {
        if (! host->beginBlock (256, 2, {}))
            return false;

        writeAudio (*host, block);
        return true;
    };

    // The helper holds on to the first block: it is missed, and nothing of it is left to read.
    ASSERT_TRUE (startBlock (1));
    // The helper is held until letGo is signalled, so this deadline of 100 ms is sure to pass.
    EXPECT_EQ (host->exchange (after (100ms)), BlockOutcome::missed);
    EXPECT_TRUE (host->isHelperBehind());
    // Not even the host's own input can be reached now, as the helper may be writing to the same
    // samples.
    EXPECT_EQ (host->getAudioChannel (0), nullptr);
    EXPECT_EQ (host->getNumMidiOut(), 0u);

    // While it still owes that answer, the next block is not sent, and not waited for either.
    EXPECT_FALSE (startBlock (2));
    // No block was begun, so there is nothing to add an event to.
    EXPECT_FALSE (host->addMidiEvent (0, lateEvent, 3));
    EXPECT_EQ (host->getAudioChannel (0), nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ (host->exchange (started + 10s), BlockOutcome::missed);
    // The deadline lies ten seconds ahead; five leave room for a slow machine and still show that
    // the call did not wait for it.
    EXPECT_LT (std::chrono::steady_clock::now() - started, 5s) << "waited for a block it never sent";

    // The late answer comes; the first block the host can start again is answered with its
    // own data, although the helper signals the late answer once more while it waits.
    Wakeup (letGo).signal();
    // Block 2 was refused above; a new number gives each further try its own sample values.
    int block = 3;

    // Tries again every millisecond until the late answer has freed the channel. On leaving the
    // loop, block is the number of a block that is begun and filled but not exchanged.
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

        // The first pass exchanges the block that the loop above began, and the helper signals its
        // old answer during it. The second begins its own and shows that the channel is back to
        // normal.
        if (i > 0)
        {
            ASSERT_TRUE (startBlock (block));
        }

        ASSERT_EQ (host->exchange (after (10s)), BlockOutcome::answered);
        EXPECT_EQ (wrongSamples (*host, block), 0);
        // The event of the late answer must not turn up in a later block.
        EXPECT_EQ (host->getNumMidiOut(), 0u);
    }

    host->requestStop();
    const auto status = helperProcess.waitForEnd();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "helper status " << status;
}

//==============================================================================
/** A host end and a helper end on one guarded region, in this process, with a block of 100
    samples on one channel sent. The helper's side of it is played by writing into the region
    directly, as a hostile helper would: its answer is there before the host asks. */
class OneProcessChannel
{
public:
    // Shorter than the layouts allow, so the host's own size can be told from one read out of the
    // region.
    static constexpr std::uint32_t blockSamples = 100;

    // The order of the members does the work: the layout sizes the memory, the host lays it out,
    // and only then can the helper attach.
    explicit OneProcessChannel (const BlockLayout& layoutToUse)
        : layout (layoutToUse),
          memory (layout.regionSize()),
          host (BlockChannelHost::create (memory.region(), memory.regionSize, layout)),
          helper (BlockChannelHelper::attach (memory.region(), memory.regionSize)),
          header (*static_cast<BlockHeader*> (memory.region()))
    {
    }

    // Either end may have failed to come up; the other methods use both without asking.
    bool isReady() const { return host.has_value() && helper.has_value(); }

    template <typename Item>
    Item* area (std::size_t BlockAreas::*which) const
    {
        // Places come from the layout the test chose, not from the header in the region, so they
        // hold even after a test has spoilt the header.
        return static_cast<Item*> (static_cast<void*> (static_cast<unsigned char*> (memory.region()) + areasOf (layout).*which));
    }

    /** Begins the block and lets `answer` write the helper's answer into the region before it is
        exchanged; true if the host took it. */
    template <typename Answer>
    bool exchangeWith (Answer answer)
    {
        if (! host->beginBlock (blockSamples, 1, {}))
            return false;

        answer();
        // exchange() raises the request number by one, so the answer carries the next number in
        // advance: with the request at 0 it stores 1. exchange() then finds its answer already
        // there, and no helper has to run.
        header.answerSequence.store (header.requestSequence.load() + 1, std::memory_order_release);
        return host->exchange (after (10s)) == BlockOutcome::answered;
    }

    const BlockLayout layout;
    // Declared before both ends, so it is destroyed after them and they never outlive the region
    // they point into.
    GuardedMemory memory;
    std::optional<BlockChannelHost> host;
    std::optional<BlockChannelHelper> helper;
    BlockHeader& header;
};

TEST (BlockChannel, AStopEndsTheWaitOfABlockWhoseHelperIsGoing)
{
    BlockLayout layout;
    GuardedMemory memory (layout.regionSize());
    ASSERT_TRUE (memory.isValid());
    auto host = BlockChannelHost::create (memory.region(), memory.regionSize, layout);
    ASSERT_TRUE (host.has_value());

    auto& letGo = *::new (memory.testWords()) std::atomic<std::uint32_t> (0);
    // The word is never signalled, so the helper answers nothing during the ten seconds the host
    // is watched.
    ForkedHelper helperProcess (memory.region(), memory.regionSize, [&] (BlockChannelHelper&, int) {
        Wakeup (letGo).waitUntil (0, after (10s)); // stuck, as a helper that crashes mid-block is
    });

    ASSERT_TRUE (host->beginBlock (64, 2, {}));
    // The wait runs on a thread of its own, with a deadline far beyond the ten seconds checked
    // below, so finishing early can only be due to the stop.
    auto outcome = std::async (std::launch::async, [&] { return host->exchange (after (60s)); });
    // Gives the other thread time to be inside its wait before the stop arrives.
    std::this_thread::sleep_for (50ms);
    host->requestStop(); // from another thread: the helper was found gone

    ASSERT_EQ (outcome.wait_for (10s), std::future_status::ready) << "not until the block's own deadline";
    // A stop counts as a missed block, so the caller does not take the unprocessed samples for an
    // answer.
    EXPECT_EQ (outcome.get(), BlockOutcome::missed);
}

TEST (BlockChannel, CountsAndSizesFromTheOtherProcessAreClampedToTheLayout)
{
    BlockLayout layout;
    layout.maxChannels = 2;
    layout.maxBlockSamples = 512;
    layout.maxMidiEvents = 16;
    layout.maxParameterChanges = 8;

    // The same four numbers are used twice in a case: as written into the header, and as the ends
    // must report them.
    struct Counts { std::uint32_t midiEvents, parameterChanges, samples, channels; };
    struct Case { const char* name; Counts written; Counts read; };
    // The last row sets just the top bit. Taken as a signed number it is negative and would slip
    // under a comparison with the limit.
    const Case cases[] = {
        { "none",                        { 0, 0, 0, 0 },                         { 0, 0, 0, 0 } },
        { "as many as fit",              { 16, 8, 512, 2 },                      { 16, 8, 512, 2 } },
        { "one more than fits",          { 17, 9, 513, 3 },                      { 16, 8, 512, 2 } },
        { "the most a word holds",       { ~0u, ~0u, ~0u, ~0u },                 { 16, 8, 512, 2 } },
        { "the most a signed word holds", { 1u << 31, 1u << 31, 1u << 31, 1u << 31 }, { 16, 8, 512, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new region for each row, so no count of the row before is left in it.
        OneProcessChannel channel (layout);
        ASSERT_TRUE (channel.isReady());
        auto& host = *channel.host;
        auto& helper = *channel.helper;

        // What the host reads of the helper's answer. Reading every event and change it counts
        // would run into the guard page unless the count was clamped to what the region holds.
        ASSERT_TRUE (channel.exchangeWith ([&] {
            // Written after the block has begun and before it is exchanged, which is when a real
            // helper would write them.
            channel.header.numMidiOut = c.written.midiEvents;
            channel.header.numParametersOut = c.written.parameterChanges;
        }));

        // The block's size as the request in the region now has it; not what the host sent.
        channel.header.numSamples = c.written.samples;
        channel.header.numChannels = c.written.channels;

        EXPECT_EQ (host.getNumMidiOut(), c.read.midiEvents);
        EXPECT_EQ (host.getNumParameterChangesOut(), c.read.parameterChanges);
        // The host answers from what it sent, 100 samples on one channel, although the header by
        // now says something else.
        EXPECT_EQ (host.getNumSamples(), OneProcessChannel::blockSamples) << "took the block's size from the region";
        EXPECT_EQ (host.getNumChannels(), 1u);
        EXPECT_EQ (host.getAudioChannel (1), nullptr);

        // The results of the reads below do not matter here; touching each counted record is the
        // test, with the guard page behind the region.
        MidiEvent event;
        ParameterChange change;

        for (std::uint32_t i = 0; i < host.getNumMidiOut(); ++i)
            host.readMidiOut (i, event);

        for (std::uint32_t i = 0; i < host.getNumParameterChangesOut(); ++i)
            host.readParameterChangeOut (i, change);

        // The same for the helper, reading a request a hostile host wrote.
        channel.header.numMidiIn = c.written.midiEvents;
        channel.header.numParametersIn = c.written.parameterChanges;
        // The exchange above sent a block that this helper has not taken yet, so it returns at
        // once, with the counts just written.
        ASSERT_EQ (helper.waitForRequest (after (10s)), RequestWait::block);
        EXPECT_EQ (helper.getNumMidiIn(), c.read.midiEvents);
        EXPECT_EQ (helper.getNumParameterChangesIn(), c.read.parameterChanges);
        // Unlike the host, the helper knows the size only from the region, so here the written
        // value counts, clamped to the layout.
        EXPECT_EQ (helper.getNumSamples(), c.read.samples);
        EXPECT_EQ (helper.getNumChannels(), c.read.channels);

        for (std::uint32_t i = 0; i < helper.getNumMidiIn(); ++i)
            helper.readMidiIn (i, event);

        for (std::uint32_t i = 0; i < helper.getNumParameterChangesIn(); ++i)
            helper.readParameterChangeIn (i, change);

        for (std::uint32_t i = 0; i < helper.getNumChannels(); ++i)
            std::fill (helper.getAudioChannel (i), helper.getAudioChannel (i) + helper.getNumSamples(), 0.5f);

        // With no channels at all, this asks for channel 0 and must get null too.
        EXPECT_EQ (helper.getAudioChannel (helper.getNumChannels()), nullptr);
    }
}

// Counts are valid here and the records themselves are odd. A position past the block is moved to
// its last sample, while a size or value that makes no sense drops the whole record.
TEST (BlockChannel, EachEventAndChangeFromTheOtherProcessIsCheckedAsItIsRead)
{
    constexpr auto lastSample = OneProcessChannel::blockSamples - 1;
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    // offsetRead has a meaning only where taken is true.
    struct EventCase { std::uint32_t sampleOffset, size; bool taken; std::uint32_t offsetRead; };
    // With 100 samples the last one is 99, so offsets of 100 and of the largest word both read as
    // 99. A size of 0 or above maxBytes is refused, not cut, since part of a message would be
    // another message.
    const EventCase events[] = {
        { 0,          3,                     true,  0 },
        { lastSample, MidiEvent::maxBytes,   true,  lastSample },
        { lastSample + 1, 1,                 true,  lastSample },
        { ~0u,        2,                     true,  lastSample },
        { 5,          0,                     false, 0 },
        { 5,          MidiEvent::maxBytes + 1, false, 0 },
        { 5,          ~0u,                   false, 0 },
    };

    struct ChangeCase { std::uint32_t index, sampleOffset; double value; bool taken; std::uint32_t offsetRead; double valueRead; };
    // The value 7.0 reads as 1.0 and -3.0 as 0.0, while NaN and the infinities are refused. The
    // index passes unchanged, even the largest, so whoever uses it has to check it.
    const ChangeCase changes[] = {
        { 7,   0,              0.25,      true,  0,          0.25 },
        { ~0u, lastSample + 1, 1.0,       true,  lastSample, 1.0 },
        { 3,   5,              7.0,       true,  5,          1.0 },
        { 3,   5,              -3.0,      true,  5,          0.0 },
        { 3,   5,              nan,       false, 0,          0.0 },
        { 3,   5,              infinity,  false, 0,          0.0 },
        { 3,   5,              -infinity, false, 0,          0.0 },
    };

    BlockLayout layout;
    // Room for exactly one record per row, so none is turned away for lack of space.
    layout.maxMidiEvents = (std::uint32_t) std::size (events);
    layout.maxParameterChanges = (std::uint32_t) std::size (changes);
    OneProcessChannel channel (layout);
    ASSERT_TRUE (channel.isReady());

    // The same records for both directions, written as raw bytes with the bytes of each event
    // numbered, so that a copy shows which bytes it took.
    const auto writeRecords = [&] (std::size_t BlockAreas::*midiArea, std::size_t BlockAreas::*changeArea) {
        // Byte 2 of event 1 becomes 0x10 + 2 + 1 = 0x13, so a byte taken from the wrong event or
        // place shows.
        for (std::size_t i = 0; i < std::size (events); ++i)
        {
            MidiEvent raw;
            raw.sampleOffset = events[i].sampleOffset;
            raw.size = events[i].size;

            for (std::uint8_t b = 0; b < MidiEvent::maxBytes; ++b)
                raw.bytes[b] = (std::uint8_t) (0x10 * i + b + 1);

            // Copied in directly, because the add calls would correct or refuse the very records
            // under test.
            std::memcpy (channel.area<MidiEvent> (midiArea) + i, &raw, sizeof (raw));
        }

        for (std::size_t i = 0; i < std::size (changes); ++i)
        {
            const ParameterChange raw { changes[i].index, changes[i].sampleOffset, changes[i].value };
            std::memcpy (channel.area<ParameterChange> (changeArea) + i, &raw, sizeof (raw));
        }
    };

    // Takes the two read calls as arguments, so both directions are held to the same table.
    const auto check = [&] (auto readEvent, auto readChange) {
        for (std::size_t i = 0; i < std::size (events); ++i)
        {
            SCOPED_TRACE ("event " + std::to_string (i));
            MidiEvent event;
            ASSERT_EQ (readEvent ((std::uint32_t) i, event), events[i].taken);

            if (! events[i].taken)
                continue;

            EXPECT_EQ (event.sampleOffset, events[i].offsetRead);
            ASSERT_EQ (event.size, events[i].size);

            // Bytes past the event's size must read as 0 although the record in the region has
            // numbers there: only what the size covers may be copied out.
            for (std::uint8_t b = 0; b < MidiEvent::maxBytes; ++b)
                EXPECT_EQ (event.bytes[b], b < event.size ? (std::uint8_t) (0x10 * i + b + 1) : 0) << "byte " << (int) b;
        }

        for (std::size_t i = 0; i < std::size (changes); ++i)
        {
            SCOPED_TRACE ("change " + std::to_string (i));
            ParameterChange change;
            ASSERT_EQ (readChange ((std::uint32_t) i, change), changes[i].taken);

            if (! changes[i].taken)
                continue;

            EXPECT_EQ (change.index, changes[i].index);
            EXPECT_EQ (change.sampleOffset, changes[i].offsetRead);
            EXPECT_EQ (change.value, changes[i].valueRead);
        }
    };

    {
        SCOPED_TRACE ("host reading the helper's answer");
        auto& host = *channel.host;
        ASSERT_TRUE (channel.exchangeWith ([&] {
            // These are the output areas, filled after the block has begun, as the helper's answer
            // would be.
            writeRecords (&BlockAreas::midiOut, &BlockAreas::parametersOut);
            channel.header.numMidiOut = layout.maxMidiEvents;
            channel.header.numParametersOut = layout.maxParameterChanges;
        }));
        check ([&] (std::uint32_t i, MidiEvent& e) { return host.readMidiOut (i, e); },
               [&] (std::uint32_t i, ParameterChange& c) { return host.readParameterChangeOut (i, c); });
    }

    {
        SCOPED_TRACE ("helper reading the host's request");
        auto& helper = *channel.helper;
        // Now the input areas. The block is already sent but the helper has not taken it, so
        // records and counts must be in place before waitForRequest().
        writeRecords (&BlockAreas::midiIn, &BlockAreas::parametersIn);
        channel.header.numMidiIn = layout.maxMidiEvents;
        channel.header.numParametersIn = layout.maxParameterChanges;
        ASSERT_EQ (helper.waitForRequest (after (10s)), RequestWait::block);
        check ([&] (std::uint32_t i, MidiEvent& e) { return helper.readMidiIn (i, e); },
               [&] (std::uint32_t i, ParameterChange& c) { return helper.readParameterChangeIn (i, c); });

        // What an end adds goes through the same checks as what it reads.
        for (const auto& e : events)
        {
            // Only offset and size differ between the rows; the bytes play no part in whether an
            // event is taken.
            MidiEvent event;
            event.sampleOffset = e.sampleOffset;
            event.size = e.size;
            // The output has room for all rows, so a refusal comes from the event itself. The
            // earlier answer had filled the output count, so taking a new block must start it from
            // empty.
            EXPECT_EQ (helper.addMidiOut (event), e.taken);
        }

        for (const auto& c : changes)
            EXPECT_EQ (helper.addParameterChangeOut ({ c.index, c.sampleOffset, c.value }), c.taken);
    }
}

// Each row spoils one thing in a region that is otherwise good, and both the reason given and the
// refusal to attach are checked.
TEST (BlockChannel, AHelperRefusesARegionItCannotUse)
{
    BlockLayout layout;
    const auto full = layout.regionSize();

    struct Case
    {
        const char* name;
        // Changes the header after the host has written it; offset and size say which part of the
        // region the helper is then shown.
        void (*change) (BlockHeader&);
        std::size_t offset, size;
        LayoutCheck expected;
    };

    // A region smaller than the header is refused for its size, before there is a header to read.
    // In the last row doubling the events asks for more bytes than the region has, though the
    // header alone looks plausible.
    const Case cases[] = {
        { "as the host laid it out",         [] (BlockHeader&) {},                        0, full,                        LayoutCheck::usable },
        { "a byte short of its sizes",       [] (BlockHeader&) {},                        0, full - 1,                    LayoutCheck::regionTooSmall },
        { "too small for the header",        [] (BlockHeader&) {},                        0, sizeof (BlockHeader) - 1,    LayoutCheck::regionTooSmall },
        { "not on a cache line",             [] (BlockHeader&) {},                        8, full - 8,                    LayoutCheck::misaligned },
        { "another magic",                   [] (BlockHeader& h) { h.magic ^= 1; },       0, full,                        LayoutCheck::wrongMagic },
        { "another version",                 [] (BlockHeader& h) { ++h.version; },        0, full,                        LayoutCheck::wrongVersion },
        { "another size of MIDI event",      [] (BlockHeader& h) { h.midiEventBytes = 8; }, 0, full,                      LayoutCheck::wrongVersion },
        { "no channels",                     [] (BlockHeader& h) { h.maxChannels = 0; },  0, full,                        LayoutCheck::sizesOutOfLimits },
        { "a block longer than any",         [] (BlockHeader& h) { h.maxBlockSamples = ~0u; }, 0, full,                   LayoutCheck::sizesOutOfLimits },
        { "more events than there is room",  [] (BlockHeader& h) { h.maxMidiEvents *= 2; }, 0, full,                      LayoutCheck::regionTooSmall },
    };

    GuardedMemory memory (full);
    ASSERT_TRUE (memory.isValid());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Lays the header out anew, which undoes what the row before changed.
        ASSERT_TRUE (BlockChannelHost::create (memory.region(), memory.regionSize, layout).has_value());
        c.change (*static_cast<BlockHeader*> (memory.region()));
        auto* start = static_cast<unsigned char*> (memory.region()) + c.offset;
        EXPECT_EQ (checkLayout (start, c.size), c.expected);
        // attach() has to agree with checkLayout(): it gives a helper for the usable row and for
        // no other.
        EXPECT_EQ (BlockChannelHelper::attach (start, c.size).has_value(), c.expected == LayoutCheck::usable);
    }

    // The host refuses a region too small for the layout it would write, and the helper finds
    // the channel in a region it maps from the descriptor it is given.
    EXPECT_FALSE (BlockChannelHost::create (memory.region(), full - 1, layout).has_value());
    // From here on a real shared region with a descriptor is used, the way two separate processes
    // would come to share one.
    auto region = SharedRegion::create (full);
    ASSERT_TRUE (region.isValid()) << region.getError();
    ASSERT_TRUE (BlockChannelHost::create (region, layout).has_value());
    // The descriptor is duplicated because UniqueFd closes the one it holds, and region still
    // needs its own. The size given is only the header's, as the helper learns the rest from the
    // header.
    auto mapped = SharedRegion::map (UniqueFd (::fcntl (region.descriptor(), F_DUPFD_CLOEXEC, 0)), sizeof (BlockHeader));
    ASSERT_TRUE (mapped.isValid()) << mapped.getError();
    const auto helper = BlockChannelHelper::attach (mapped);
    ASSERT_TRUE (helper.has_value());
    // The helper was told no layout, so this number can only have come from the header the host
    // wrote.
    EXPECT_EQ (helper->getLayout().maxMidiEvents, layout.maxMidiEvents);
}
} // namespace
