#pragma once

#include "HelperSession.h"

#include "isolation/BlockChannel.h"
#include "isolation/HelperMessages.h"
#include "isolation/SharedRegion.h"

#include <atomic>
#include <optional>

namespace quarn::hosting
{
/** A target that runs in a helper process, seen as a plug-in instance of this process: the
    processor, the audio path and the slots use it as they use one hosted here.

    Each block crosses to the helper through shared memory and comes back before a deadline:
    70% of the block's period while playing in real time, a generous bound when rendering
    offline. A block that is not back by then plays as if there were no target (the input
    passes, an instrument is silent) and adds no latency. Every other call (state, layouts,
    a parameter's text, prepare) is a control message with a deadline, so no thread of the host
    waits for the helper longer than that, and none waits for the host's UI thread.

    What the target does of its own accord (its editor turns a knob, with gestures; it changes
    its latency or its state) reaches this instance's listeners on the message thread, as it
    would from a target hosted here.

    When the helper ends (a crash, an exit) or stops answering (no block and no control message
    for two seconds, or a control message past its deadline), the instance says so once,
    through onFailure on the message thread, ends the helper if it still runs, and from then on
    plays as if there were no target and answers every call from what it last knew: its state
    is the last complete state the helper gave.

    Made, prepared, released and destroyed on the message thread; processBlock() on the audio
    thread, where it neither allocates nor locks; getStateInformation() and parameter texts on
    any thread.
*/
class IsolatedInstance final : public juce::AudioPluginInstance,
                               private HelperSession::Listener,
                               private juce::Timer
{
public:
    /** Why the target stopped. */
    struct Failure
    {
        bool crashed = false;  ///< false: it stopped responding and was ended
        juce::String reason;   ///< how the helper ended ("Segmentation fault (SIGSEGV)"), or why it was ended
        std::optional<isolation::CrashReport> report; ///< where it crashed, when the helper could say
    };

    /** How long a control message may take before the helper counts as not responding. */
    static constexpr int controlTimeoutMillis = 2000;

    /** Takes over `session`, whose helper made the target `description` describes. */
    IsolatedInstance (std::unique_ptr<HelperSession> session, const isolation::TargetDescription& description,
                      const juce::PluginDescription& pluginDescription);
    ~IsolatedInstance() override;

    /** Called once, on the message thread, when the target crashed or stopped responding. */
    std::function<void (const Failure&)> onFailure;

    /** The helper's process id, for a developer who attaches a debugger to it. */
    pid_t getHelperPid() const noexcept;

    /** Whether the target failed (see Failure), and how. Any thread. */
    bool hasFailed() const noexcept { return failed.load(); }
    Failure getFailure() const;

    /** Whether the helper's audio thread was refused real-time priority when it was last
        prepared: then a busy machine makes it miss deadlines. */
    bool lacksRealtimePriority() const noexcept { return helperWithoutRealtime.load(); }

    /** Blocks that were not back before their deadline, since the instance was made. */
    int getMissedBlocks() const noexcept { return missedBlocks.load(); }

    /** Has the helper open the target's editor in the X window `window` of ours: the editor's
        size, or nothing when it made none. For IsolatedEditor; message thread. */
    std::optional<isolation::EditorSize> openEditorIn (std::uint64_t window, float scale);

    /** Has the helper delete the target's editor, if it is still there. Message thread. */
    void closeEditor();

    //==============================================================================
    void fillInPluginDescription (juce::PluginDescription&) const override;
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return description.hasEditor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

protected:
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processorLayoutsChanged() override;

private:
    class Parameter;

    static BusesProperties busesOf (const isolation::TargetDescription& description);

    HelperSession::Answer ask (isolation::MessageType type, const std::vector<std::uint8_t>& payload,
                               int timeoutMillis = controlTimeoutMillis, isolation::UniqueFd descriptor = {}) const;
    void playWithoutTarget (juce::AudioBuffer<float>&, juce::MidiBuffer&) const noexcept;
    void sendBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept;
    void takeAnswer (juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept;
    isolation::TransportInfo readTransport() const noexcept;

    void helperSaid (HelperSession::Message&) override;
    void helperEnded (const juce::String& reason) override;
    void timerCallback() override;
    void handleHelperMessage (const HelperSession::Message&);
    void fail (bool crashed, const juce::String& reason) const;
    void reportFailure();

    std::unique_ptr<HelperSession> session;
    const isolation::TargetDescription description;
    const juce::PluginDescription pluginDescription;
    std::vector<Parameter*> targetParameters; // owned by the processor, in the target's order
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    // Made by prepareToPlay() on the message thread while no block plays; the audio thread's.
    // `channelLock` is held to replace them, and by a failure on another thread to stop a block
    // waiting on the audio thread; the audio thread never takes it.
    // Mutable: a failure found by a const call (a layout asked about) stops it too.
    mutable juce::CriticalSection channelLock;
    isolation::SharedRegion region;
    mutable std::optional<isolation::BlockChannelHost> channel;
    double periodPerSample = 0.0; // seconds
    std::atomic<bool> nonRealtime { false }, helperWithoutRealtime { false };

    // The helper's own messages, passed from the session's thread to the message thread.
    juce::CriticalSection incomingLock;
    std::vector<HelperSession::Message> incoming; // guarded by incomingLock

    mutable std::atomic<bool> failed { false };
    mutable std::atomic<bool> failureReported { false };
    mutable juce::CriticalSection failureLock;
    mutable Failure failure; // guarded by failureLock

    std::atomic<int> missedBlocks { 0 };
    std::atomic<double> behindSince { 0.0 }; // the audio thread's clock when the block still unanswered was sent; 0: none is
    std::atomic<bool> parametersChangedByHost { false }, parametersChangedByTarget { false };

    mutable juce::CriticalSection stateLock;
    juce::MemoryBlock lastState; // guarded by stateLock: the last complete state the helper gave

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IsolatedInstance)
};
} // namespace quarn::hosting
