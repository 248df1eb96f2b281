#pragma once

#include "audio/HeldNotes.h"
#include "audio/InstrumentBlock.h"
#include "audio/MissableBlocks.h"
#include "audio/SentNotes.h"
#include "slots/SlotRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace quarn::hosting
{
/** What the host hears: the blocks, the target instance they run through, how the host
    prepared us, the fade-in after a swap, the effect build's bypass delay, the instrument
    build's block and note bookkeeping, and the latency and tail the host is told.

    The target instance itself is owned elsewhere (the target host's running LoadedTarget); the
    audio path only points at it, from install() until remove() or detachAll().

    Threads and locks:
    - processBlock() and processBlockBypassed() are the audio thread's: they only ever try
      `audioLock` once, allocate nothing and never wait; a block that finds it held plays
      silence or passes the input dry;
    - prepare() and release() come from whichever thread the host chooses. A prepare that calls
      into the target needs the message thread (see HostThreadLock) and may leave the target to
      it; the caller then has the message thread call prepareAgain();
    - install(), remove(), prepareAgain() and the latency and tail reports are the message
      thread's. Whoever also holds the target host's instance lock takes it before `audioLock`;
    - `latencyLock` is taken before `audioLock`, never while holding it, and never while the
      host is told (see tellHostTheLatency());
    - everything else under `audioLock` is written only with it held; the message thread, as the
      only writer of `running`, also reads that without it.
*/
class AudioPath
{
public:
    /** `processor` is what the host sees of us: its layout, playhead and latency; `slots` get
        their pending values handed over before every block the target plays. */
    AudioPath (juce::AudioProcessor& processor, SlotRelay& slots);

    //==============================================================================
    // Host threads.

    /** What prepare() did with the target. */
    enum class Prepared
    {
        done,                 ///< prepared, or there was no target to prepare
        leftToMessageThread   ///< the message thread did not answer: call prepareAgain() there
    };

    /** The host's prepare. `instanceLock` is the target host's lock, tried only for an offline
        render whose message thread does not answer, to prepare the target here. */
    Prepared prepare (double sampleRate, int maximumBlockSize, const juce::CriticalSection& instanceLock);

    /** The host's release; the framework's hosting releases a target without the message thread. */
    void release();

    /** The host changed our bus layout: a load under way must negotiate again. */
    void layoutChanged() noexcept { ++layoutGeneration; }

    double getTailSeconds() const noexcept { return tailSeconds.load(); }

    //==============================================================================
    // Audio thread.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    //==============================================================================
    // Message thread: loading a target and swapping it in.

    /** How the host had prepared us when a load began. */
    struct PrepareState
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        bool prepared = false;
        int layoutGeneration = 0;

        bool operator== (const PrepareState& other) const noexcept;
    };

    PrepareState getPrepareState() const;

    /** Negotiates a new instance's buses with our layout and prepares it as `state` says; false
        when it refuses the layout. */
    bool prepareNewInstance (juce::AudioPluginInstance& instance, const PrepareState& state) const;

    /** Gives a new instance the buses that fit ours now; false when it takes none of them.
        Message thread. */
    bool negotiateBuses (juce::AudioPluginInstance& instance) const;

    /** What install() and remove() report. */
    struct Exchange
    {
        bool hostHadPrepared = false;           ///< the instance going out was prepared
        SlotRelay::ReplacedParameters replaced {};
    };

    /** Makes `instance`, prepared as `state` says, the one blocks run through, catching it up
        with what the host did meanwhile, and binds the slots to it as `plan` says. The instance
        must outlive its time here: until remove(), detachAll() or the next install(). */
    Exchange install (juce::AudioPluginInstance& instance, const PrepareState& state,
                      const SlotPlan& plan, CallCounter* counter);

    /** Blocks run without a target from now on; the slots bind as `plan` says. */
    Exchange remove (const SlotPlan& plan);

    /** Lets go of the target and of every slot binding at once, releasing the target when the
        host had prepared us: as the processor goes. Any thread. */
    void detachAll();

    /** Binds the slots to `instance` (null: nothing) in one go, the audio thread held off
        meanwhile. Whoever holds the target host's instance lock. */
    void bindSlots (juce::AudioPluginInstance* instance, bool keepBindings);

    /** Prepares the target again as the host prepared us, when a host thread left it to us or
        `targetAskedForIt`; a target the host released stays released. Takes `instanceLock`
        (see prepare()). */
    void prepareAgain (bool targetAskedForIt, const juce::CriticalSection& instanceLock);

    /** Whether the running target took the host's layout at its latest prepare. */
    bool isLayoutAccepted() const noexcept { return layoutAccepted.load(); }

    //==============================================================================
    // Message thread: latency and tail.

    /** Tells the host the running target's latency and tail, or none without one; sizes the
        bypass delay line to the latency afresh. */
    void reportLatencyAndTail();

    /** reportLatencyAndTail(), only where the target's latency changed. */
    void refreshLatencyAndTail();

    /** Sizes the effect build's bypass delay line to `samples` and tells the host of that
        latency. Never on the audio thread. */
    void reportLatency (int samples);

    //==============================================================================
    /** What the audio path holds now, read at once. Any thread but the audio thread. */
    struct Snapshot
    {
        bool hasTarget = false;
        bool layoutAccepted = false;
        double sampleRate = 0.0;
        int blockSize = 0;
        bool prepared = false;
        int fadeInRemaining = 0;
        int fadeInLength = 0;
        int bypassDelaySamples = 0;
        int bypassDelayChannels = 0;
        bool releasePending = false;                 ///< the instrument's sent notes end next block
        std::array<NoteSet, 16> heldNotes {};        ///< per MIDI channel, what the target holds
    };

    Snapshot getSnapshot() const;

    /** Ends the fade-in after a swap at once: the next block plays the target at full level.
        For comparing the target's output sample for sample. */
    void skipFadeIn() noexcept { fadeInRemaining = 0; }

    /** Whether a swap holds the blocks off right now. For timing how long swaps do. */
    bool isHeldOff() const noexcept;

    /** Holds the blocks off for its life as a swap does, to show what a block does then. */
    class SwapInProgress
    {
    public:
        explicit SwapInProgress (const AudioPath& path) : lock (path.audioLock) { lock.enter(); }
        ~SwapInProgress() { lock.exit(); }

    private:
        const juce::SpinLock& lock;
        JUCE_DECLARE_NON_COPYABLE (SwapInProgress)
    };

private:
    enum class PrepareThread
    {
        withMessageThread,   ///< the message thread, or a host thread holding the message-manager lock
        withoutMessageThread ///< a host thread whose message thread does not answer
    };

    juce::AudioProcessor& processor;
    SlotRelay& slots;

    juce::SpinLock audioLock;

    /** The target blocks run through; under `audioLock`. */
    juce::AudioPluginInstance* running = nullptr;

    /** The same target, when its blocks may come back unprocessed; under `audioLock`. */
    MissableBlocks* missable = nullptr;

    // How the host prepared us; under `audioLock`.
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    std::atomic<int> layoutGeneration { 0 };

    /** A host thread prepared us but could not reach the target in time: the message thread
        prepares it, and blocks leave it alone until then. Under `audioLock`. */
    bool hostedNeedsPrepare = false;
    std::atomic<bool> layoutAccepted { false };

    /** 10 ms at the host's rate, from the swap on; counted down by the blocks. */
    std::atomic<int> fadeInRemaining { 0 };
    int fadeInLength = 480;

    juce::AudioBuffer<float> bypassDelay;
    int bypassDelayPosition = 0;

    /** A block's input as the bypass delay gives it back, kept while a target whose block may
        come back unprocessed runs: what such a block plays. Sized by prepare(). */
    juce::AudioBuffer<float> delayedInput;
    InstrumentBlock instrumentBlock;
    HeldNotes heldNotes;
    SentNotes sentNotes;

    juce::CriticalSection latencyLock;
    std::atomic<int> latencyToReport { 0 };      ///< written under `latencyLock`
    std::atomic<bool> tellingHostTheLatency { false };
    std::atomic<double> tailSeconds { 0.0 };

    //==============================================================================
    int prepareHostedPlugin (PrepareThread thread);
    bool catchUpWithHost (juce::AudioPluginInstance& instance, InstrumentBlock& block, const PrepareState& state);
    void reportLatencyWithoutTarget();
    void reportLatencyIfChanged (int samples);
    void adoptLatency (int samples);
    void tellHostTheLatency();

    bool targetCanRun() const noexcept;
    void prepareHostedForBlock();
    void applyFadeIn (juce::AudioBuffer<float>& buffer) noexcept;

    void processInstrumentBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void runInstrumentTarget (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& targetMidi);
    void processInstrumentBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    void processEffectBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    bool runEffectTarget (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void feedBypassDelay (juce::AudioBuffer<float>& buffer) noexcept;
    void feedBypassDelayKeepingWhatLeaves (juce::AudioBuffer<float>& buffer) noexcept;
    void playDelayedInput (juce::AudioBuffer<float>& buffer) noexcept;
    template <typename SampleAction>
    void walkBypassDelay (juce::AudioBuffer<float>& buffer, SampleAction&& action) noexcept;
    void processEffectBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void clearBypassDelay() noexcept;
    void sizeBypassDelay (int samples);

    JUCE_DECLARE_NON_COPYABLE (AudioPath)
};
} // namespace quarn::hosting
