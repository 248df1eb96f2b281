#include "IsolatedBlocks.h"

namespace quarn::hosting
{
using namespace isolation;

namespace
{
/** The share of a block's period the audio thread waits for the helper while playing. */
constexpr double shareOfPeriod = 0.7;

/** Room for the MIDI that waits for the next block: more than any block carries. */
constexpr int reservedMidiBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

Clock::rep ticksNow() noexcept
{
    return Clock::now().time_since_epoch().count();
}

/** A message that ends something the target sounds: a note-off (or a note-on of velocity 0), a
    sustain pedal let go, all sound or all notes off. What a late answer carries of these still
    reaches the host, so that no note the target ends is left sounding there. */
bool releasesSomething (const MidiEvent& event) noexcept
{
    if (event.size < 3)
        return false;

    const auto status = event.bytes[0] & 0xf0;
    const auto data1 = event.bytes[1], data2 = event.bytes[2];

    return status == 0x80
        || (status == 0x90 && data2 == 0)
        || (status == 0xb0 && ((data1 == 64 && data2 < 64) || data1 == 120 || data1 == 123));
}
} // namespace

std::unique_ptr<IsolatedBlocks::Lane> IsolatedBlocks::makeLane (const BlockLayout& layout, double sampleRate, juce::String& error)
{
    auto region = SharedRegion::create (layout.regionSize());

    if (! region.isValid())
    {
        error = "No shared memory for its blocks: " + juce::String (region.getError());
        return {};
    }

    auto channel = BlockChannelHost::create (region, layout);

    if (! channel.has_value())
    {
        error = "No shared memory for its blocks: the layout does not fit";
        return {};
    }

    region.lockInMemory();
    return std::make_unique<Lane> (Lane { std::move (region), std::move (*channel), 1.0 / sampleRate });
}

IsolatedBlocks::IsolatedBlocks (const std::vector<IsolatedParameter*>& targetParameters)
    : parameters (targetParameters)
{
    carried.ensureSize (reservedMidiBytes);
    outgoing.ensureSize (reservedMidiBytes);
    lateReleases.ensureSize (reservedMidiBytes);
}

IsolatedBlocks::~IsolatedBlocks()
{
    stop();
}

//==============================================================================
void IsolatedBlocks::publish (std::unique_ptr<Lane> newLane)
{
    {
        const juce::ScopedLock stopScope (stopLock);
        const juce::SpinLock::ScopedLockType scope (laneLock);
        std::swap (lane, newLane);
        laneReady = lane != nullptr;
        behindSince = 0;
    }

    // `newLane` holds the lane replaced, unmapped here outside the locks.
}

void IsolatedBlocks::withdraw()
{
    stop();
    publish (nullptr);
}

void IsolatedBlocks::stop() noexcept
{
    // Not under `laneLock`, which a block waiting for the helper holds: requestStop() only
    // writes to the region and wakes, and the lane is replaced only under `stopLock` too.
    const juce::ScopedLock stopScope (stopLock);

    if (lane != nullptr)
        lane->channel.requestStop();
}

//==============================================================================
void IsolatedBlocks::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const TransportInfo& transport,
                              bool offline, int channelsPassed) noexcept
{
    lastWentWithoutTarget = true;

    // A block of no samples (the framework passes parameter flushes on as one) has nothing for
    // the helper to process: its events wait for the next block, and so do the host's changes.
    if (buffer.getNumSamples() == 0)
    {
        carried.addEvents (midi, 0, -1, 0);
        midi.clear();
        return;
    }

    const juce::SpinLock::ScopedTryLockType scope (laneLock);

    // A block longer than the host prepared us for has no room in the shared memory.
    if (! scope.isLocked() || lane == nullptr || buffer.getNumSamples() > (int) lane->channel.getLayout().maxBlockSamples)
        return notSent (buffer, midi, offline, channelsPassed);

    exchange (*lane, buffer, midi, transport, offline, channelsPassed);
}

void IsolatedBlocks::exchange (Lane& current, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const TransportInfo& transport,
                               bool offline, int channelsPassed) noexcept
{
    auto& channel = current.channel;

    // Every block of an offline render is to be the target's: it waits for a late answer first.
    if (offline && channel.isHelperBehind())
        channel.waitForLateAnswer (std::chrono::steady_clock::now() + offlineBlockTimeout);

    if (! channel.beginBlock ((std::uint32_t) buffer.getNumSamples(), (std::uint32_t) buffer.getNumChannels(), transport))
        return notSent (buffer, midi, offline, channelsPassed); // still behind with a block it missed

    behindSince = 0; // every block sent has been answered, if late: a helper that is slow, not hung
    takeLateOutputs (channel);
    send (channel, buffer, midi);

    const auto waitFor = offline ? std::chrono::duration_cast<std::chrono::nanoseconds> (offlineBlockTimeout)
                                 : std::chrono::nanoseconds ((std::int64_t) (shareOfPeriod * 1.0e9 * current.periodPerSample * buffer.getNumSamples()));

    if (channel.exchange (Clock::now() + waitFor) == BlockOutcome::answered)
    {
        lastAnswered = ticksNow();
        takeAnswer (channel, buffer, midi);
        lastWentWithoutTarget = false;
        return;
    }

    // Its MIDI reached the helper with the block, which processes it when it gets to it; what
    // an earlier late answer released comes out all the same. Its time to answer counts from
    // now: offline it has waited long already, and a helper is hung only once it says nothing.
    behindSince = ticksNow();
    ++blocksThatWaitedInVain;
    countWithoutTarget (offline);
    midi.clear();
    midi.addEvents (lateReleases, 0, -1, 0);
    playWithoutTarget (buffer, channelsPassed);
}

void IsolatedBlocks::notSent (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool offline, int channelsPassed) noexcept
{
    // Kept as a bypass keeps it: what ends or changes something the target holds reaches it
    // with the next block sent; a note it never heard start is never started late.
    heldNotes.trackBypassed (midi);
    countWithoutTarget (offline);
    midi.clear();
    playWithoutTarget (buffer, channelsPassed);
}

void IsolatedBlocks::countWithoutTarget (bool offline) noexcept
{
    ++missedBlocks;

    if (offline)
        ++offlineBlocksWithoutTarget;
}

void IsolatedBlocks::send (BlockChannelHost& channel, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (auto* shared = channel.getAudioChannel ((std::uint32_t) c))
            std::copy_n (buffer.getReadPointer (c), buffer.getNumSamples(), shared);

    // What waited for this block goes first, at its start: it happened before.
    outgoing.clear();

    if (heldNotes.hasPending)
    {
        heldNotes.pendingMidi.clear();

        for (int c = 0; c < 16; ++c)
            heldNotes.addPending (c);

        heldNotes.hasPending = false;
        outgoing.addEvents (heldNotes.pendingMidi, 0, -1, 0);
    }

    outgoing.addEvents (carried, 0, -1, 0);
    carried.clear();
    outgoing.addEvents (midi, 0, -1, 0);
    heldNotes.track (outgoing);

    for (const auto event : outgoing)
        channel.addMidiEvent ((std::uint32_t) event.samplePosition, event.data, (std::uint32_t) event.numBytes);

    for (auto* parameter : parameters)
        if (parameter->takeHostChange())
            channel.addParameterChange ({ parameter->getIndexInTarget(), 0, parameter->getValue() });
}

void IsolatedBlocks::takeLateOutputs (BlockChannelHost& channel) noexcept
{
    lateReleases.clear();
    MidiEvent event;

    for (std::uint32_t i = 0; i < channel.getNumLateMidiOut(); ++i)
        if (channel.readLateMidiOut (i, event) && releasesSomething (event))
            lateReleases.addEvent (event.bytes, (int) event.size, 0);

    ParameterChange change;

    for (std::uint32_t i = 0; i < channel.getNumLateParameterChangesOut(); ++i)
        if (channel.readLateParameterChangeOut (i, change))
            takeParameterChange (change);
}

void IsolatedBlocks::takeAnswer (BlockChannelHost& channel, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (const auto* shared = channel.getAudioChannel ((std::uint32_t) c))
            std::copy_n (shared, buffer.getNumSamples(), buffer.getWritePointer (c));

    midi.clear();
    midi.addEvents (lateReleases, 0, -1, 0);
    MidiEvent event;

    for (std::uint32_t i = 0; i < channel.getNumMidiOut(); ++i)
        if (channel.readMidiOut (i, event))
            midi.addEvent (event.bytes, (int) event.size, (int) event.sampleOffset);

    ParameterChange change;

    for (std::uint32_t i = 0; i < channel.getNumParameterChangesOut(); ++i)
        if (channel.readParameterChangeOut (i, change))
            takeParameterChange (change);
}

void IsolatedBlocks::takeParameterChange (const ParameterChange& change) noexcept
{
    if (change.index < parameters.size())
    {
        parameters[change.index]->takeTargetValue ((float) change.value);
        parametersChangedByTarget = true;
    }
}

void IsolatedBlocks::playWithoutTarget (juce::AudioBuffer<float>& buffer, int channelsPassed) noexcept
{
    for (int c = juce::jmax (0, channelsPassed); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

//==============================================================================
std::optional<Clock::time_point> IsolatedBlocks::getBehindSince() const noexcept
{
    if (const auto since = behindSince.load(); since != 0)
        return Clock::time_point (Clock::duration (since));

    return {};
}

void IsolatedBlocks::answerSeenMeanwhile()
{
    if (behindSince.load() == 0)
        return;

    // Under `stopLock`, which keeps the lane from going; a block on its way may be sent
    // meanwhile, and its own answer then counts only once the audio thread sees it.
    const juce::ScopedLock stopScope (stopLock);
    auto since = behindSince.load();

    if (since != 0 && lane != nullptr && lane->channel.hasAnsweredEveryBlockSent())
    {
        behindSince.compare_exchange_strong (since, 0);
        lastAnswered = ticksNow();
    }
}

void IsolatedBlocks::restartBehindClock() noexcept
{
    auto since = behindSince.load();

    if (since != 0)
        behindSince.compare_exchange_strong (since, ticksNow());
}
} // namespace quarn::hosting
