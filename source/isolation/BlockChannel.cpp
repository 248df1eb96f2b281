/*
 * Passes audio blocks between a host and a helper process through one region of shared memory. The
 * host goes through beginBlock(), the adders and exchange(); the helper goes through
 * waitForRequest(), the readers and adders, and answer(). Two sequence numbers say whose turn it
 * is: a new requestSequence hands the block's areas to the helper, and the same number in
 * answerSequence hands them back. Counts and data are written before the release store of a
 * sequence number and read after its acquire load. Each end works from its own copy of the layout
 * and clamps the counts it reads.
 */
#include "BlockChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace quarn::isolation
{
namespace
{
// Matches the alignas (64) of BlockHeader, so an area that starts on a multiple of this is also
// aligned for floats, events and changes.
constexpr std::size_t cacheLine = 64;
// Both ends use these bits: beginBlock() packs them into SharedTransport::flags and
// waitForRequest() unpacks them, so a change here changes the region's format.
constexpr std::uint32_t playingFlag = 1u << 0;
constexpr std::uint32_t offlineFlag = 1u << 1;

/** How long the audio thread watches for the answer before it sleeps on the futex. A helper
    answers a light block in a few microseconds; being woken costs the waiting thread as much
    again. With a single core, spinning only keeps the helper from running. */
const std::chrono::nanoseconds answerSpin { std::thread::hardware_concurrency() > 1 ? 20000 : 0 };

void pauseWhileSpinning() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Rounds up to whole cache lines: 65 bytes become (65 + 63) / 64 * 64 = 128, while 64 stays 64 and
// 0 stays 0.
std::size_t alignedUp (std::size_t bytes) noexcept
{
    return (bytes + cacheLine - 1) / cacheLine * cacheLine;
}

/** One load of a value the other process may be changing: the value is checked and then used,
    and a compiler allowed to load it twice could use one it never checked. */
template <typename Value>
Value loadOnce (const Value& shared) noexcept
{
    static_assert (std::is_trivially_copyable_v<Value> && (sizeof (Value) == 4 || sizeof (Value) == 8));
    Value value;
    // Relaxed, so it orders nothing: what makes the other end's earlier writes visible is the
    // acquire load of a sequence number done before.
    __atomic_load (&shared, &value, __ATOMIC_RELAXED);
    return value;
}

// The offset has to come from areasOf() for a layout the region is large enough for; nothing is
// checked here.
template <typename Value>
Value* at (void* regionStart, std::size_t offset) noexcept
{
    return static_cast<Value*> (static_cast<void*> (static_cast<unsigned char*> (regionStart) + offset));
}

// A block of no samples gives 0, as 0 - 1 would wrap to 4294967295 and let any offset through.
std::uint32_t lastSampleOf (std::uint32_t numSamples) noexcept
{
    return numSamples > 0 ? numSamples - 1 : 0;
}

/** A copy of the event at `source` that is safe to use: false if there is nothing in it. */
bool copyEvent (const MidiEvent& source, std::uint32_t numSamples, MidiEvent& event) noexcept
{
    const auto size = loadOnce (source.size);

    // Tested on the local copy that is also the length of the memcpy below, so a size changed
    // meanwhile in the region cannot overrun the 16 bytes. On false, `event` is left as it was.
    if (size == 0 || size > MidiEvent::maxBytes)
        return false;

    // In a block of 256 samples an offset of 300 becomes 255.
    event.sampleOffset = std::min (loadOnce (source.sampleOffset), lastSampleOf (numSamples));
    event.size = size;
    std::memcpy (event.bytes, source.bytes, size);
    // Clears what the caller's event held before: after a 3-byte message, bytes 3 to 15 are zero.
    std::fill (event.bytes + size, event.bytes + MidiEvent::maxBytes, std::uint8_t {});
    return true;
}

/** The same for a parameter change: false for a value that is no number to set. */
bool copyChange (const ParameterChange& source, std::uint32_t numSamples, ParameterChange& change) noexcept
{
    const auto value = loadOnce (source.value);

    // Must come before the clamp, which would let NaN through; an infinity is refused too, not
    // clamped.
    if (! std::isfinite (value))
        return false;

    change.index = loadOnce (source.index);
    change.sampleOffset = std::min (loadOnce (source.sampleOffset), lastSampleOf (numSamples));
    change.value = std::clamp (value, 0.0, 1.0);
    return true;
}

/** Appends to a list in the region, with the same checks as reading it back. */
template <typename Item, typename Copy>
bool append (Item* list, std::uint32_t& count, std::uint32_t capacity, std::uint32_t numSamples,
             const Item& item, Copy copy) noexcept
{
    Item checked;

    // `count` is the writer's own, not the one in the header: the other end learns of it when
    // exchange() or answer() stores it. A refused item leaves no gap, since the count rises only
    // after a copy.
    if (count >= capacity || ! copy (item, numSamples, checked))
        return false;

    std::memcpy (list + count, &checked, sizeof (Item));
    ++count;
    return true;
}

// Channels lie maxBlockSamples apart whatever the block's length: with 1024 in the layout, channel
// 1 starts at float 1024 even in a block of 256.
float* channelIn (float* audio, const BlockLayout& layout, std::uint32_t channel) noexcept
{
    return audio + (std::size_t) channel * layout.maxBlockSamples;
}
} // namespace

//==============================================================================
bool BlockLayout::isWithinLimits() const noexcept
{
    // A capacity of 0 for events or changes is allowed: append() then refuses each one, as 0 >= 0.
    return maxChannels >= 1 && maxChannels <= channelLimit
        && maxBlockSamples >= 1 && maxBlockSamples <= blockSampleLimit
        && maxMidiEvents <= midiEventLimit
        && maxParameterChanges <= parameterChangeLimit;
}

std::size_t BlockLayout::regionSize() const noexcept
{
    // The 0 is smaller than any region, so a test of `regionSize < layout.regionSize()` means
    // something only after isWithinLimits().
    return isWithinLimits() ? areasOf (*this).end : 0;
}

// Both ends compute the offsets from the four sizes instead of storing them in the region, so the
// order and the rounding here are part of the format. The default layout takes 2 * 1024 * 4 = 8192
// bytes of audio, 512 * 24 = 12288 for each event list and 256 * 16 = 4096 for each change list,
// all whole cache lines already. The limits keep the products small, so check them first.
BlockAreas areasOf (const BlockLayout& layout) noexcept
{
    BlockAreas areas {};
    areas.audio = alignedUp (sizeof (BlockHeader));
    areas.midiIn = areas.audio + alignedUp ((std::size_t) layout.maxChannels * layout.maxBlockSamples * sizeof (float));
    areas.midiOut = areas.midiIn + alignedUp ((std::size_t) layout.maxMidiEvents * sizeof (MidiEvent));
    areas.parametersIn = areas.midiOut + alignedUp ((std::size_t) layout.maxMidiEvents * sizeof (MidiEvent));
    areas.parametersOut = areas.parametersIn + alignedUp ((std::size_t) layout.maxParameterChanges * sizeof (ParameterChange));
    areas.end = areas.parametersOut + alignedUp ((std::size_t) layout.maxParameterChanges * sizeof (ParameterChange));
    return areas;
}

// The order matters: size and alignment are settled before the header is touched, and magic and
// version before its sizes are given any meaning.
LayoutCheck checkLayout (const void* regionStart, std::size_t regionSize) noexcept
{
    if (regionStart == nullptr || regionSize < sizeof (BlockHeader))
        return LayoutCheck::regionTooSmall;

    if (reinterpret_cast<std::uintptr_t> (regionStart) % alignof (BlockHeader) != 0)
        return LayoutCheck::misaligned;

    const auto& header = *static_cast<const BlockHeader*> (regionStart);

    if (loadOnce (header.magic) != BlockHeader::expectedMagic)
        return LayoutCheck::wrongMagic;

    // The event size counts as part of the version because it sets the stride of both MIDI lists.
    if (loadOnce (header.version) != BlockHeader::currentVersion || loadOnce (header.midiEventBytes) != MidiEvent::maxBytes)
        return LayoutCheck::wrongVersion;

    BlockLayout layout;
    layout.maxChannels = loadOnce (header.maxChannels);
    layout.maxBlockSamples = loadOnce (header.maxBlockSamples);
    layout.maxMidiEvents = loadOnce (header.maxMidiEvents);
    layout.maxParameterChanges = loadOnce (header.maxParameterChanges);

    if (! layout.isWithinLimits())
        return LayoutCheck::sizesOutOfLimits;

    return regionSize < layout.regionSize() ? LayoutCheck::regionTooSmall : LayoutCheck::usable;
}

//==============================================================================
BlockRegionParts::BlockRegionParts (void* regionStart, BlockHeader* headerInRegion, const BlockLayout& layoutToUse) noexcept
    : layout (layoutToUse),
      header (headerInRegion),
      audio (at<float> (regionStart, areasOf (layout).audio)),
      midiIn (at<MidiEvent> (regionStart, areasOf (layout).midiIn)),
      midiOut (at<MidiEvent> (regionStart, areasOf (layout).midiOut)),
      parametersIn (at<ParameterChange> (regionStart, areasOf (layout).parametersIn)),
      parametersOut (at<ParameterChange> (regionStart, areasOf (layout).parametersOut)),
      requestWake (header->requestWake),
      answerWake (header->answerWake)
{
}

//==============================================================================
BlockChannelHost::BlockChannelHost (void* regionStart, const BlockLayout& layoutToUse) noexcept
    // The host is where the header's objects begin their life; the helper finds them made.
    : BlockRegionParts (regionStart, ::new (regionStart) BlockHeader(), layoutToUse)
{
    // The header was value-initialised just before, so both sequence numbers start at 0, like
    // lastSequence; the first block sent carries 1.
    header->magic = BlockHeader::expectedMagic;
    header->version = BlockHeader::currentVersion;
    header->maxChannels = layout.maxChannels;
    header->maxBlockSamples = layout.maxBlockSamples;
    header->maxMidiEvents = layout.maxMidiEvents;
    header->midiEventBytes = MidiEvent::maxBytes;
    header->maxParameterChanges = layout.maxParameterChanges;
    // Keeps the plain writes above ahead of the atomic stores that follow, for a helper that reads
    // one of those with acquire.
    std::atomic_thread_fence (std::memory_order_release);
}

std::optional<BlockChannelHost> BlockChannelHost::create (void* regionStart, std::size_t regionSize, const BlockLayout& layoutToUse) noexcept
{
    // The constructor checks nothing and writes at once, so every condition is tested here, the
    // limits before the size they are needed for.
    if (regionStart == nullptr || ! layoutToUse.isWithinLimits() || regionSize < layoutToUse.regionSize()
        || reinterpret_cast<std::uintptr_t> (regionStart) % alignof (BlockHeader) != 0)
        return std::nullopt;

    return BlockChannelHost (regionStart, layoutToUse);
}

std::optional<BlockChannelHost> BlockChannelHost::create (SharedRegion& region, const BlockLayout& layoutToUse) noexcept
{
    return create (region.data(), region.size(), layoutToUse);
}

// Opens a block on this end only: the helper is told nothing until exchange(). A late answer is
// taken here, and its outputs stay readable while the new inputs are added, since inputs and
// outputs have separate lists.
bool BlockChannelHost::beginBlock (std::uint32_t numSamples, std::uint32_t numChannels, const TransportInfo& transport) noexcept
{
    // Reset before the refusal below, so that a refused block has no channels, no counts and no
    // open lists left from the one before.
    state = State::idle;
    midiInCount = parametersInCount = midiOutCount = parametersOutCount = 0;
    lateMidiOutCount = lateParametersOutCount = 0;
    blockSamples = blockChannels = 0;

    if (awaitingAnswer)
    {
        // lastSequence is still the missed block's number, as only exchange() raises it.
        if (header->answerSequence.load (std::memory_order_acquire) != lastSequence)
            return false;

        // Its outputs stay where it left them until the block opened now is sent.
        awaitingAnswer = false;
        // The acquire load above makes these the counts stored with that answer; clamping keeps
        // later reads inside the lists.
        lateMidiOutCount = std::min (header->numMidiOut.load (std::memory_order_relaxed), layout.maxMidiEvents);
        lateParametersOutCount = std::min (header->numParametersOut.load (std::memory_order_relaxed), layout.maxParameterChanges);
    }

    // A request for 2000 samples in a layout of 1024 opens a block of 1024, so callers should go
    // by getNumSamples(), not by what they passed.
    blockSamples = std::min (numSamples, layout.maxBlockSamples);
    blockChannels = std::min (numChannels, layout.maxChannels);

    SharedTransport shared {};
    shared.ppqPosition = transport.ppqPosition;
    shared.bpm = transport.bpm;
    shared.samplePosition = transport.samplePosition;
    shared.timeSignatureNumerator = transport.timeSignatureNumerator;
    shared.timeSignatureDenominator = transport.timeSignatureDenominator;
    shared.flags = (transport.isPlaying ? playingFlag : 0u) | (transport.isOffline ? offlineFlag : 0u);
    // Written while the helper owes no answer; the release store in exchange() is what publishes
    // it.
    std::memcpy (&header->transport, &shared, sizeof (shared));

    state = State::open;
    return true;
}

float* BlockChannelHost::getAudioChannel (std::uint32_t channel) const noexcept
{
    // Both open and answered pass: the same memory holds the input before the exchange and the
    // processed audio after it.
    if (state == State::idle || channel >= blockChannels)
        return nullptr;

    return channelIn (audio, layout, channel);
}

bool BlockChannelHost::addMidiEvent (const MidiEvent& event) noexcept
{
    return state == State::open && append (midiIn, midiInCount, layout.maxMidiEvents, blockSamples, event, copyEvent);
}

bool BlockChannelHost::addMidiEvent (std::uint32_t sampleOffset, const std::uint8_t* bytes, std::uint32_t size) noexcept
{
    // Needed before the memcpy into the 16-byte array; append() would check the size too late for
    // that.
    if (bytes == nullptr || size == 0 || size > MidiEvent::maxBytes)
        return false;

    MidiEvent event;
    event.sampleOffset = sampleOffset;
    event.size = size;
    std::memcpy (event.bytes, bytes, size);
    return addMidiEvent (event);
}

bool BlockChannelHost::addParameterChange (const ParameterChange& change) noexcept
{
    return state == State::open
        && append (parametersIn, parametersInCount, layout.maxParameterChanges, blockSamples, change, copyChange);
}

// Publishes the block, spins briefly, then sleeps on answerWake until the answer, a stop or the
// deadline. A missed block leaves the state idle and awaitingAnswer set, which is what makes
// beginBlock() hold back.
BlockOutcome BlockChannelHost::exchange (Deadline deadline) noexcept
{
    if (state != State::open)
        return BlockOutcome::missed;

    state = State::idle;
    // The helper may overwrite the output lists once the request is out, so the late outputs end
    // here.
    lateMidiOutCount = lateParametersOutCount = 0;
    header->numSamples.store (blockSamples, std::memory_order_relaxed);
    header->numChannels.store (blockChannels, std::memory_order_relaxed);
    header->numMidiIn.store (midiInCount, std::memory_order_relaxed);
    header->numParametersIn.store (parametersInCount, std::memory_order_relaxed);

    // Compared only for equality, so wrapping from 4294967295 to 0 does no harm.
    const auto sequence = ++lastSequence;
    awaitingAnswer = true;
    // Release, so that a helper that sees this number also sees the counts, transport, events and
    // audio. It comes before the signal, so that a woken helper finds it.
    header->requestSequence.store (sequence, std::memory_order_release);
    requestWake.signal();

    // Decides nothing itself: it ends at the answer, the deadline or the spin time, whichever is
    // first, and the loop below looks again.
    for (const auto spinUntil = std::min (deadline, std::chrono::steady_clock::now() + answerSpin);
         header->answerSequence.load (std::memory_order_acquire) != sequence && std::chrono::steady_clock::now() < spinUntil;)
        pauseWhileSpinning();

    // Only this block's sequence number counts: whatever else the helper writes or signals
    // meanwhile (an old block's late answer, a stray wake-up) sends this thread back to waiting.
    for (bool waiting = true;;)
    {
        // Taken before the look at the sequence: an answer signalled after that look then differs
        // from `seen`, and is not slept through.
        const auto seen = answerWake.current();

        if (header->answerSequence.load (std::memory_order_acquire) == sequence)
            break;

        // Tested after the answer, so one that is already there counts even past the deadline or
        // after a stop. When waitUntil() gives false, the loop still takes one last look.
        if (! waiting || header->stopRequested.load (std::memory_order_acquire) != 0)
            return BlockOutcome::missed;

        waiting = answerWake.waitUntil (seen, deadline);
    }

    awaitingAnswer = false;
    midiOutCount = std::min (header->numMidiOut.load (std::memory_order_relaxed), layout.maxMidiEvents);
    parametersOutCount = std::min (header->numParametersOut.load (std::memory_order_relaxed), layout.maxParameterChanges);
    state = State::answered;
    return BlockOutcome::answered;
}

// Each call copies from the region again, so an entry refused by copyEvent() gives false although
// its index is below getNumMidiOut(); go on to the next index then.
bool BlockChannelHost::readMidiOut (std::uint32_t index, MidiEvent& event) const noexcept
{
    return state == State::answered && index < midiOutCount && copyEvent (midiOut[index], blockSamples, event);
}

bool BlockChannelHost::readParameterChangeOut (std::uint32_t index, ParameterChange& change) const noexcept
{
    return state == State::answered && index < parametersOutCount
        && copyChange (parametersOut[index], blockSamples, change);
}

// Leaves awaitingAnswer set even when the answer is there, because beginBlock() has to see it to
// collect the late outputs.
bool BlockChannelHost::waitForLateAnswer (Deadline deadline) noexcept
{
    for (bool waiting = awaitingAnswer; waiting;)
    {
        const auto seen = answerWake.current();

        if (header->answerSequence.load (std::memory_order_acquire) == lastSequence)
            return true;

        if (header->stopRequested.load (std::memory_order_acquire) != 0)
            return false;

        waiting = answerWake.waitUntil (seen, deadline);
    }

    // Reached when nothing was owed, or when the wait ended: then this is the last look at the
    // sequence.
    return ! awaitingAnswer || header->answerSequence.load (std::memory_order_acquire) == lastSequence;
}

bool BlockChannelHost::readLateMidiOut (std::uint32_t index, MidiEvent& event) const noexcept
{
    // A block length of 1 makes lastSampleOf() give 0, which moves every offset to the start.
    return index < lateMidiOutCount && copyEvent (midiOut[index], 1, event);
}

bool BlockChannelHost::readLateParameterChangeOut (std::uint32_t index, ParameterChange& change) const noexcept
{
    return index < lateParametersOutCount && copyChange (parametersOut[index], 1, change);
}

bool BlockChannelHost::hasAnsweredEveryBlockSent() const noexcept
{
    // Compares the two numbers in the region rather than lastSequence, which is a plain field of
    // the audio thread.
    return header->answerSequence.load (std::memory_order_acquire) == header->requestSequence.load (std::memory_order_acquire);
}

void BlockChannelHost::requestStop() noexcept
{
    // Set before both signals, so that whichever thread wakes finds it. Nothing here clears it
    // again: it holds for the rest of the channel's life.
    header->stopRequested.store (1, std::memory_order_release);
    requestWake.signal();
    answerWake.signal(); // a block waiting for a helper that is gone waits no longer
}

//==============================================================================
BlockChannelHelper::BlockChannelHelper (void* regionStart, const BlockLayout& layoutToUse) noexcept
    // Made by the host's end, in memory this process did not allocate: see the host's constructor.
    : BlockRegionParts (regionStart, static_cast<BlockHeader*> (regionStart), layoutToUse),
      takenSequence (header->answerSequence.load (std::memory_order_acquire))
{
}

std::optional<BlockChannelHelper> BlockChannelHelper::attach (void* regionStart, std::size_t regionSize) noexcept
{
    if (checkLayout (regionStart, regionSize) != LayoutCheck::usable)
        return std::nullopt;

    // checkLayout() gives only a verdict, so the sizes are loaded again, and this copy is the one
    // the helper keeps.
    const auto& header = *static_cast<const BlockHeader*> (regionStart);
    BlockLayout layout;
    layout.maxChannels = loadOnce (header.maxChannels);
    layout.maxBlockSamples = loadOnce (header.maxBlockSamples);
    layout.maxMidiEvents = loadOnce (header.maxMidiEvents);
    layout.maxParameterChanges = loadOnce (header.maxParameterChanges);

    // Checked again as this end will keep it: the host could have changed it since.
    if (! layout.isWithinLimits() || regionSize < layout.regionSize())
        return std::nullopt;

    return BlockChannelHelper (regionStart, layout);
}

std::optional<BlockChannelHelper> BlockChannelHelper::attach (SharedRegion& region) noexcept
{
    return attach (region.data(), region.size());
}

// Takes a block whenever requestSequence differs from takenSequence, which starts at the last
// number answered: if an earlier helper left request 8 with answer 7, this one starts at 7 and
// takes 8. Each block taken should get its answer(): calling this again drops the block, and the
// host goes on waiting for its number.
RequestWait BlockChannelHelper::waitForRequest (Deadline deadline) noexcept
{
    inBlock = false;

    for (bool waiting = true;;)
    {
        // Read before the flag and the sequence, for the same reason as in exchange().
        const auto seen = requestWake.current();

        // Looked at before the request, so a stop wins over a block that is already waiting.
        if (header->stopRequested.load (std::memory_order_acquire) != 0)
            return RequestWait::stopped;

        const auto sequence = header->requestSequence.load (std::memory_order_acquire);

        if (sequence != takenSequence)
        {
            takenSequence = sequence;
            break;
        }

        if (! waiting)
            return RequestWait::timedOut;

        waiting = requestWake.waitUntil (seen, deadline);
    }

    // Loaded after the acquire of requestSequence, so they belong to this block. From here on the
    // local, clamped counts are used, whatever the header says later.
    blockSamples = std::min (header->numSamples.load (std::memory_order_relaxed), layout.maxBlockSamples);
    blockChannels = std::min (header->numChannels.load (std::memory_order_relaxed), layout.maxChannels);
    midiInCount = std::min (header->numMidiIn.load (std::memory_order_relaxed), layout.maxMidiEvents);
    parametersInCount = std::min (header->numParametersIn.load (std::memory_order_relaxed), layout.maxParameterChanges);
    midiOutCount = parametersOutCount = 0;

    SharedTransport shared;
    // Copied whole first, so that the fields are decoded from memory the host cannot change.
    std::memcpy (&shared, &header->transport, sizeof (shared));
    transport.isPlaying = (shared.flags & playingFlag) != 0;
    transport.isOffline = (shared.flags & offlineFlag) != 0;
    transport.ppqPosition = shared.ppqPosition;
    transport.bpm = shared.bpm;
    transport.samplePosition = shared.samplePosition;
    transport.timeSignatureNumerator = shared.timeSignatureNumerator;
    transport.timeSignatureDenominator = shared.timeSignatureDenominator;

    // Set last: the readers, adders and answer() all do nothing without it.
    inBlock = true;
    return RequestWait::block;
}

float* BlockChannelHelper::getAudioChannel (std::uint32_t channel) const noexcept
{
    return inBlock && channel < blockChannels ? channelIn (audio, layout, channel) : nullptr;
}

bool BlockChannelHelper::readMidiIn (std::uint32_t index, MidiEvent& event) const noexcept
{
    return inBlock && index < midiInCount && copyEvent (midiIn[index], blockSamples, event);
}

bool BlockChannelHelper::readParameterChangeIn (std::uint32_t index, ParameterChange& change) const noexcept
{
    return inBlock && index < parametersInCount && copyChange (parametersIn[index], blockSamples, change);
}

bool BlockChannelHelper::addMidiOut (const MidiEvent& event) noexcept
{
    // Goes straight into the region, but the host does not see the count before answer().
    return inBlock && append (midiOut, midiOutCount, layout.maxMidiEvents, blockSamples, event, copyEvent);
}

bool BlockChannelHelper::addParameterChangeOut (const ParameterChange& change) noexcept
{
    return inBlock && append (parametersOut, parametersOutCount, layout.maxParameterChanges, blockSamples, change, copyChange);
}

// Ends the block, so a second call does nothing, and the channel pointers handed out must no
// longer be used: the host may start filling the same buffers for its next block.
void BlockChannelHelper::answer() noexcept
{
    if (! inBlock)
        return;

    inBlock = false;
    header->numMidiOut.store (midiOutCount, std::memory_order_relaxed);
    header->numParametersOut.store (parametersOutCount, std::memory_order_relaxed);
    // The number taken with the block, not the header's current one. Its release store publishes
    // the two counts, the output lists and the audio, and has to come before the signal.
    header->answerSequence.store (takenSequence, std::memory_order_release);
    answerWake.signal();
}
} // namespace quarn::isolation
