#pragma once

#include "audio/HeldNotes.h"
#include "IsolatedParameter.h"

#include "isolation/BlockChannel.h"
#include "isolation/SharedRegion.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::hosting
{
/** The audio side of an isolated target: each block crosses to the helper through shared
    memory and comes back before a deadline, 70% of the block's period while playing in real
    time, up to ten seconds when rendering offline. A block that is not back by then plays as if
    there were no target (the input passes, an instrument is silent), and so do the blocks
    after it until the helper has answered it (it is then behind: see BlockChannelHost).

    What a block carries is never lost on the way, whatever the helper's state:
    - a block not sent (the helper behind, not prepared yet, a block of no samples that only
      flushes parameters) keeps its MIDI's note-offs, sustain releases and latest controller
      values for the next block sent, as a host's bypass does, and the host's parameter changes
      stay pending;
    - a late answer's own note-offs, and the parameter changes the target made in it, come out
      at the start of the next block.

    Lanes: each prepare of the helper has a region and a channel of its own (a Lane). A lane is
    published once the helper says it works in it, and withdrawn when it is prepared again,
    released or ended; blocks without a lane play as if there were no target.

    Threads: process() is the audio thread's: it allocates nothing and only tries `laneLock`
    once, playing without the target when that fails. publish(), withdraw() and stop() are any
    other thread's: `stopLock` then `laneLock` are taken to replace the lane, which waits for a
    block under way to end; stop() takes only `stopLock`, and ends that block's wait, so that
    withdraw() never waits for a helper.
*/
class IsolatedBlocks final
{
public:
    /** Where a prepare's blocks go: made for it, published once the helper works in it. */
    struct Lane
    {
        isolation::SharedRegion region;
        isolation::BlockChannelHost channel;
        double periodPerSample = 0.0; ///< seconds
    };

    /** How long an offline render waits for each block: the render waits for the target, within
        reason. */
    static constexpr std::chrono::seconds offlineBlockTimeout { 10 };

    /** A lane for blocks of `layout` at `sampleRate`, or nothing with `error` saying why. */
    static std::unique_ptr<Lane> makeLane (const isolation::BlockLayout& layout, double sampleRate, juce::String& error);

    /** `parameters` are the target's, in its order: they must outlive this. */
    explicit IsolatedBlocks (const std::vector<IsolatedParameter*>& parameters);
    ~IsolatedBlocks();

    //==============================================================================
    /** Blocks go to `lane` from the next one on. Any thread but the audio thread. */
    void publish (std::unique_ptr<Lane> lane);

    /** Blocks play without the target from the next one on. Any thread but the audio thread. */
    void withdraw();

    /** Asks the helper of the lane, if any, to stop waiting for blocks, and ends the wait of a
        block under way: for a helper that is gone or going. Any thread. */
    void stop() noexcept;

    /** Whether blocks have a lane. Any thread. */
    bool hasLane() const noexcept { return laneReady.load(); }

    //==============================================================================
    /** The audio thread's block. `offline`: an offline render, where each block waits its
        whole bound for the helper. A block played without the target keeps its first
        `channelsPassed` channels as they came (the effect build's inputs) and silences the rest. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const isolation::TransportInfo& transport,
                  bool offline, int channelsPassed) noexcept;

    /** Whether the last block played without the target. Audio thread. */
    bool lastBlockWentWithoutTarget() const noexcept { return lastWentWithoutTarget; }

    //==============================================================================
    /** Blocks that were not back before their deadline, or not sent, since this was made. */
    int getMissedBlocks() const noexcept { return missedBlocks.load(); }

    /** Of those, the blocks that were sent and waited their whole deadline in vain: a helper
        that stops answering costs the audio thread one such wait, not one per block. */
    int getBlocksThatWaitedInVain() const noexcept { return blocksThatWaitedInVain.load(); }

    /** Blocks of offline renders that went without the target, since the last call. */
    int takeOfflineBlocksWithoutTarget() noexcept { return offlineBlocksWithoutTarget.exchange (0); }

    using Clock = std::chrono::steady_clock;

    /** Since when a block the helper has not answered yet has waited for it; nothing when none
        has. Cleared as soon as the answer is seen, even when no block follows it: the message
        thread calls answerSeenMeanwhile() to see it. Any thread. */
    std::optional<Clock::time_point> getBehindSince() const noexcept;

    /** When the helper last answered a block in time; the time this was made until it has. */
    Clock::time_point getLastAnswered() const noexcept { return Clock::time_point (Clock::duration (lastAnswered.load())); }

    /** Looks whether a missed block's late answer has come meanwhile, and if so no longer counts
        the helper behind. Any thread but the audio thread. */
    void answerSeenMeanwhile();

    /** The helper has been held at a breakpoint: its time to answer starts again. */
    void restartBehindClock() noexcept;

    /** Whether the target made parameter changes in blocks since the last call. */
    bool takeTargetParameterChanges() noexcept { return parametersChangedByTarget.exchange (false); }

private:
    void exchange (Lane&, juce::AudioBuffer<float>&, juce::MidiBuffer&, const isolation::TransportInfo&, bool offline,
                   int channelsPassed) noexcept;
    void notSent (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool offline, int channelsPassed) noexcept;
    void send (isolation::BlockChannelHost&, juce::AudioBuffer<float>&, const juce::MidiBuffer&) noexcept;
    void takeLateOutputs (isolation::BlockChannelHost&) noexcept;
    void takeAnswer (isolation::BlockChannelHost&, juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept;
    void takeParameterChange (const isolation::ParameterChange&) noexcept;
    void countWithoutTarget (bool offline) noexcept;
    static void playWithoutTarget (juce::AudioBuffer<float>&, int channelsPassed) noexcept;

    const std::vector<IsolatedParameter*>& parameters;

    juce::CriticalSection stopLock;   // never the audio thread's: to reach the lane to stop it
    juce::SpinLock laneLock;          // held by the audio thread for its block, and to replace it
    std::unique_ptr<Lane> lane;       // replaced under both locks
    std::atomic<bool> laneReady { false };

    // The audio thread's, reserved at construction.
    HeldNotes heldNotes;              // what the target holds, and what waits for it
    juce::MidiBuffer carried;         // a block of no samples' own events, for the next block
    juce::MidiBuffer outgoing;        // what a block sends: the waiting events, then its own
    juce::MidiBuffer lateReleases;    // what a late answer released
    bool lastWentWithoutTarget = false;

    std::atomic<int> missedBlocks { 0 }, blocksThatWaitedInVain { 0 }, offlineBlocksWithoutTarget { 0 };
    std::atomic<Clock::rep> behindSince { 0 }; // 0: not behind
    std::atomic<Clock::rep> lastAnswered { Clock::now().time_since_epoch().count() };
    std::atomic<bool> parametersChangedByTarget { false };

    JUCE_DECLARE_NON_COPYABLE (IsolatedBlocks)
};
} // namespace quarn::hosting
