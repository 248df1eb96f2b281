#pragma once

#include "SharedRegion.h"
#include "Wakeup.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quarn::isolation
{
//==============================================================================
/** The sizes a block channel is laid out for. The host chooses them and writes them into the
    region; each end then keeps its own copy and clamps everything it reads from the region to
    it, since the other process can write anything there at any time. */
struct BlockLayout
{
    std::uint32_t maxChannels = 2;
    std::uint32_t maxBlockSamples = 1024;
    std::uint32_t maxMidiEvents = 512;
    std::uint32_t maxParameterChanges = 256;

    // Far above any real use; they keep every size computed from a layout small.
    static constexpr std::uint32_t channelLimit = 64;
    static constexpr std::uint32_t blockSampleLimit = 65536;
    static constexpr std::uint32_t midiEventLimit = 65536;
    static constexpr std::uint32_t parameterChangeLimit = 65536;

    /** At least one channel and one sample, and nothing above the limits. */
    bool isWithinLimits() const noexcept;

    /** The bytes a region needs for this layout; 0 when it is not within limits. */
    std::size_t regionSize() const noexcept;
};

/** One MIDI event of a block. Channel messages and short system-exclusive ones fit; a longer
    one is refused when it is added. */
struct MidiEvent
{
    static constexpr std::uint32_t maxBytes = 16;

    std::uint32_t sampleOffset = 0;
    std::uint32_t size = 0;
    std::uint8_t bytes[maxBytes] {};
};

/** A normalised parameter value (0 to 1) taking effect at a sample of the block. The index is
    passed on as it came: only whoever applies the change knows how many parameters there are. */
struct ParameterChange
{
    std::uint32_t index = 0;
    std::uint32_t sampleOffset = 0;
    double value = 0.0;
};

/** Where the DAW's transport stands at the block's first sample. */
struct TransportInfo
{
    bool isPlaying = false;
    bool isOffline = false; // rendering, not playing in real time
    double ppqPosition = 0.0;
    double bpm = 120.0;
    std::int64_t samplePosition = 0;
    std::int32_t timeSignatureNumerator = 4;
    std::int32_t timeSignatureDenominator = 4;
};

//==============================================================================
/** The transport as it lies in the region: no bool, whose bytes a hostile writer could make
    into a value no bool has. */
struct SharedTransport
{
    double ppqPosition;
    double bpm;
    std::int64_t samplePosition;
    std::int32_t timeSignatureNumerator;
    std::int32_t timeSignatureDenominator;
    std::uint32_t flags;
    std::uint32_t unused;
};

/** The start of the region. Each direction has a cache line of its own, so that the two audio
    threads do not pull one line back and forth. Every word that is waited on, or read before
    the block's data, is a lock-free atomic; the rest is trivially copyable data. */
struct alignas (64) BlockHeader
{
    static constexpr std::uint32_t expectedMagic = 0x4b4c424d; // "MBLK" in memory
    static constexpr std::uint32_t currentVersion = 1;

    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t maxChannels;
    std::uint32_t maxBlockSamples;
    std::uint32_t maxMidiEvents;
    std::uint32_t midiEventBytes;
    std::uint32_t maxParameterChanges;

    // Written by the host, read by the helper.
    alignas (64) std::atomic<std::uint32_t> requestSequence;
    std::atomic<std::uint32_t> requestWake;
    std::atomic<std::uint32_t> stopRequested;
    std::atomic<std::uint32_t> numSamples;
    std::atomic<std::uint32_t> numChannels;
    std::atomic<std::uint32_t> numMidiIn;
    std::atomic<std::uint32_t> numParametersIn;
    SharedTransport transport;

    // Written by the helper, read by the host.
    alignas (64) std::atomic<std::uint32_t> answerSequence;
    std::atomic<std::uint32_t> answerWake;
    std::atomic<std::uint32_t> numMidiOut;
    std::atomic<std::uint32_t> numParametersOut;
};

static_assert (std::is_standard_layout_v<BlockHeader>);
static_assert (std::is_trivially_copyable_v<SharedTransport> && std::is_trivially_copyable_v<MidiEvent>
               && std::is_trivially_copyable_v<ParameterChange>);
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);

/** Where each area of a layout starts, in bytes from the start of the region (which the header
    occupies), each on a cache line of its own: the audio (channel after channel, each
    maxBlockSamples floats, processed in place), the MIDI events in and out, and the parameter
    changes in and out. `end` is the size the region needs. */
struct BlockAreas
{
    std::size_t audio, midiIn, midiOut, parametersIn, parametersOut, end;
};

BlockAreas areasOf (const BlockLayout& layout) noexcept;

/** What a helper makes of a region it was handed. */
enum class LayoutCheck
{
    usable,
    regionTooSmall,   // for the header, or for the sizes its header states
    misaligned,
    wrongMagic,
    wrongVersion,     // another version of this layout, built into another Marrowick
    sizesOutOfLimits
};

/** Whether a region holds a block channel this build can use. */
LayoutCheck checkLayout (const void* regionStart, std::size_t regionSize) noexcept;

enum class BlockOutcome
{
    answered, // the helper's outputs for this very block are there to read
    missed    // none came by the deadline, or the block was never sent
};

enum class RequestWait
{
    block,    // a block to process and answer
    timedOut,
    stopped   // the host asked the helper to stop
};

//==============================================================================
/** Where the parts of a channel lie in its region, as either end sees them. */
struct BlockRegionParts
{
    BlockRegionParts (void* regionStart, BlockHeader* headerInRegion, const BlockLayout& layoutToUse) noexcept;

    BlockLayout layout;
    BlockHeader* header;
    float* audio;
    MidiEvent* midiIn;
    MidiEvent* midiOut;
    ParameterChange* parametersIn;
    ParameterChange* parametersOut;
    Wakeup requestWake, answerWake;
};

//==============================================================================
/** The host's end of the exchange of blocks with a helper process.

    One request is out at a time. A block the helper has not answered by its deadline is
    missed; until its late answer comes, beginBlock() refuses the blocks that follow, without
    waiting and without touching the buffers the helper may still be working in. So a hung
    helper costs the DAW one deadline, not one per block, and a late answer can only ever
    unblock the channel, never stand in for another block's: an answer counts only when it
    carries the sequence number of the block that waits for it.

    Made on any thread before the helper sees the region; everything else but requestStop() is
    for the host's audio thread only (one thread at a time), and neither allocates nor locks.
    The only system calls are the futex wake and wait. */
class BlockChannelHost : private BlockRegionParts
{
public:
    /** Lays the channel out at `regionStart` (64-byte aligned, at least layoutToUse.regionSize()
        bytes) and writes its header; nothing if the region or the layout will not do. */
    static std::optional<BlockChannelHost> create (void* regionStart, std::size_t regionSize, const BlockLayout& layoutToUse) noexcept;
    static std::optional<BlockChannelHost> create (SharedRegion& region, const BlockLayout& layoutToUse) noexcept;

    BlockChannelHost (BlockChannelHost&&) noexcept = default;
    BlockChannelHost& operator= (BlockChannelHost&&) noexcept = default;
    BlockChannelHost (const BlockChannelHost&) = delete;
    BlockChannelHost& operator= (const BlockChannelHost&) = delete;

    const BlockLayout& getLayout() const noexcept { return layout; }

    //==============================================================================
    /** Starts a block (sizes are clamped to the layout). False, and no block, while the helper
        still owes the answer to a missed block: the caller then plays the block without it. */
    bool beginBlock (std::uint32_t numSamples, std::uint32_t numChannels, const TransportInfo& transport) noexcept;

    std::uint32_t getNumSamples() const noexcept { return blockSamples; }
    std::uint32_t getNumChannels() const noexcept { return blockChannels; }

    /** The channel's samples in the region: fill them after beginBlock(), read the processed
        ones after an answered exchange(). Null for a channel outside the block, and for a block
        that was refused or missed, whose buffers the helper may still be writing. What the
        helper left there can be any float, infinities and NaN included: whoever plays it
        decides what to do about that. */
    float* getAudioChannel (std::uint32_t channel) const noexcept;

    /** Adds an input event; false when the block is not open, the list is full, or the event
        is empty or too long. A sample offset past the block's end is moved to its last sample. */
    bool addMidiEvent (const MidiEvent& event) noexcept;
    bool addMidiEvent (std::uint32_t sampleOffset, const std::uint8_t* bytes, std::uint32_t size) noexcept;

    /** Adds an input parameter change, as addMidiEvent() does; the value is clamped to 0..1, and
        one that is not a number is refused. */
    bool addParameterChange (const ParameterChange& change) noexcept;

    /** Sends the block and waits for its answer until `deadline`. */
    BlockOutcome exchange (Deadline deadline) noexcept;

    /** The answer's outputs, after exchange() answered (none otherwise). read...() copies one out
        of the region, checked: false for an index past the count or an event with no bytes. */
    std::uint32_t getNumMidiOut() const noexcept { return midiOutCount; }
    bool readMidiOut (std::uint32_t index, MidiEvent& event) const noexcept;
    std::uint32_t getNumParameterChangesOut() const noexcept { return parametersOutCount; }
    bool readParameterChangeOut (std::uint32_t index, ParameterChange& change) const noexcept;

    /** True from a missed block until its late answer has been seen. */
    bool isHelperBehind() const noexcept { return awaitingAnswer; }

    /** Offline, where every block is to be the target's: waits until `deadline` for the late
        answer of a missed block, so that the next beginBlock() takes it; true when it came
        (or none was owed). */
    bool waitForLateAnswer (Deadline deadline) noexcept;

    /** The outputs of a missed block's late answer, when the beginBlock() that just opened a
        block took one, until exchange(): the MIDI and parameter changes the target made in a
        block that played without it, each at the start of the block now (offset 0). */
    std::uint32_t getNumLateMidiOut() const noexcept { return lateMidiOutCount; }
    bool readLateMidiOut (std::uint32_t index, MidiEvent& event) const noexcept;
    std::uint32_t getNumLateParameterChangesOut() const noexcept { return lateParametersOutCount; }
    bool readLateParameterChangeOut (std::uint32_t index, ParameterChange& change) const noexcept;

    /** Whether the helper has answered every block sent so far, a missed one too: for a watch
        from another thread on a helper that fell behind. Any thread; what it reads the helper
        can write, so it only ever informs a judgement of whether the helper still answers. */
    bool hasAnsweredEveryBlockSent() const noexcept;

    //==============================================================================
    /** Asks the helper to stop waiting for blocks, and ends the wait of a block under way on
        the audio thread (missed): for a helper that is gone or going. Any thread. */
    void requestStop() noexcept;

private:
    BlockChannelHost (void* regionStart, const BlockLayout& layout) noexcept;

    enum class State { idle, open, answered };


    State state = State::idle;
    std::uint32_t lastSequence = 0;
    bool awaitingAnswer = false;
    std::uint32_t blockSamples = 0, blockChannels = 0;
    std::uint32_t midiInCount = 0, parametersInCount = 0;
    std::uint32_t midiOutCount = 0, parametersOutCount = 0;
    std::uint32_t lateMidiOutCount = 0, lateParametersOutCount = 0;
};

//==============================================================================
/** The helper's end: waits for a block, reads its inputs, processes the audio in place, adds
    its outputs and answers.

    Attached on any thread; the rest is for the helper's audio thread only, and neither
    allocates nor locks. What it reads from the region is clamped to the layout it checked
    when it attached. */
class BlockChannelHelper : private BlockRegionParts
{
public:
    /** The channel at `regionStart`, if checkLayout() finds it usable. */
    static std::optional<BlockChannelHelper> attach (void* regionStart, std::size_t regionSize) noexcept;
    static std::optional<BlockChannelHelper> attach (SharedRegion& region) noexcept;

    BlockChannelHelper (BlockChannelHelper&&) noexcept = default;
    BlockChannelHelper& operator= (BlockChannelHelper&&) noexcept = default;
    BlockChannelHelper (const BlockChannelHelper&) = delete;
    BlockChannelHelper& operator= (const BlockChannelHelper&) = delete;

    const BlockLayout& getLayout() const noexcept { return layout; }

    /** Waits for the next block until `deadline`, so that the caller can look up now and then
        whether it should go on. A request left unanswered by an earlier helper on this region
        counts as the next block: answering it frees the host to send more. */
    RequestWait waitForRequest (Deadline deadline) noexcept;

    //==============================================================================
    /** The block taken by the last waitForRequest(). */
    std::uint32_t getNumSamples() const noexcept { return blockSamples; }
    std::uint32_t getNumChannels() const noexcept { return blockChannels; }
    float* getAudioChannel (std::uint32_t channel) const noexcept;
    const TransportInfo& getTransport() const noexcept { return transport; }

    std::uint32_t getNumMidiIn() const noexcept { return midiInCount; }
    bool readMidiIn (std::uint32_t index, MidiEvent& event) const noexcept;
    std::uint32_t getNumParameterChangesIn() const noexcept { return parametersInCount; }
    bool readParameterChangeIn (std::uint32_t index, ParameterChange& change) const noexcept;

    /** Outputs of the block, with the checks of BlockChannelHost's adders. */
    bool addMidiOut (const MidiEvent& event) noexcept;
    bool addParameterChangeOut (const ParameterChange& change) noexcept;

    /** Hands the block back to the host, under the sequence number it came with. */
    void answer() noexcept;

private:
    BlockChannelHelper (void* regionStart, const BlockLayout& layout) noexcept;


    bool inBlock = false;
    std::uint32_t takenSequence = 0;
    std::uint32_t blockSamples = 0, blockChannels = 0;
    std::uint32_t midiInCount = 0, parametersInCount = 0;
    std::uint32_t midiOutCount = 0, parametersOutCount = 0;
    TransportInfo transport;
};
} // namespace quarn::isolation
