#pragma once

#include "HelperFailure.h"
#include "HelperSession.h"
#include "IsolatedEditor.h"
#include "IsolatedBlocks.h"
#include "IsolatedParameter.h"
#include "IsolatedState.h"
#include "audio/MissableBlocks.h"

#include "isolation/Debugger.h"
#include "isolation/HelperMessages.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace quarn::hosting
{
/** A target that runs in a helper process, seen as a plug-in instance of this process: the
    processor, the audio path and the slots use it as they use one hosted here.

    Blocks cross to the helper through shared memory (IsolatedBlocks). Every other call is a
    control message sent without waiting: a prepare, a release, a layout, a state go to the
    helper in the order they were made, and are carried out whenever it gets to them, at once as
    a rule, or once a debugger lets it go on. What a call must return is answered from what is
    known here, kept up to date by what the helper tells of its own accord (its parameters'
    values and texts, its latency, a change of its state): the last complete state the helper
    gave, a layout the target was asked about before (one never asked about is taken as
    supported until the target says otherwise, which then counts as a refusal of the layout),
    the text of a parameter's present value. Only a host thread that may wait asks the helper
    for what is not known (a state changed since it was last read, the text of another value),
    and never longer than controlTimeoutMillis; the message thread, which is the host's UI
    thread once our window is open, never waits for the helper, with one exception left: the
    opening of the target's editor.

    What the target does of its own accord (its editor turns a knob, with gestures; it changes
    its latency or its state) reaches this instance's listeners on the message thread, as it
    would from a target hosted here.

    When the helper ends (a crash, an exit), stops responding (something asked of it, a block or
    a request, has had no answer and the helper has said nothing at all for the time that thing
    may take), or breaks (what it sends is no message of ours, it cannot use the memory it was
    given), the instance says so once, through onFailure on the message thread, ends the helper
    if it still runs, and from then on plays as if there were no target and answers every call
    from what it last knew. A helper a debugger is attached to is never ended as not responding.

    Made, prepared, released and destroyed on the message thread, or prepared and released on a
    host thread as the framework allows; processBlock() on the audio thread, where it neither
    allocates nor locks; states, layouts and parameter texts on any thread.
*/
class IsolatedInstance final : public juce::AudioPluginInstance,
                               public MissableBlocks,
                               private HelperSession::Listener,
                               private juce::Timer,
                               private juce::AsyncUpdater
{
public:
    /** Why the target stopped. */
    using Failure = HelperFailure;

    /** How long a host thread waits for an answer it needs, and how long a request may go
        unanswered, with the helper saying nothing else, before it counts as not responding. */
    static constexpr int controlTimeoutMillis = 2000;

    /** How long requests that may take longer (a state to set, an editor to open) may. */
    static constexpr int longRequestMillis = 10000;

    /** Takes over `session`, whose helper made the target `description` describes. */
    IsolatedInstance (std::unique_ptr<HelperSession> session, const isolation::TargetDescription& description,
                      const juce::PluginDescription& pluginDescription);
    ~IsolatedInstance() override;

    /** Called once, on the message thread, when the target crashed, stopped responding or broke. */
    std::function<void (const Failure&)> onFailure;

    /** Called on the message thread when blocks of an offline render went without the target
        (it did not answer them within their bound): how many since the last call. */
    std::function<void (int blocks)> onOfflineBlocksWithoutTarget;

    /** Called on the message thread when the helper could not carry the target's state out
        (larger than a state may be): why. Saves carry the last state it could. */
    std::function<void (const juce::String& reason)> onStateNotCarried;

    /** Who is told, on the helper's watching thread, if the helper ends badly as it closes,
        once this instance is gone: see HelperSession::ClosingFailure. Set before it goes. */
    void onFailureWhileClosing (HelperSession::ClosingFailure callback);

    /** Deletes the private copy the target was made from once the helper has ended: it runs
        from it while it closes, and a crash there is looked up in it. Any thread. */
    void deleteCopyOnceClosed (juce::File copy);

    /** The helper's process id, for a developer who attaches a debugger to it. */
    pid_t getHelperPid() const noexcept;

    /** Whether the target failed (see Failure), and how. Any thread. */
    bool hasFailed() const noexcept { return failed.load(); }
    Failure getFailure() const;

    /** Whether the helper has carried out everything asked of it so far that blocks depend on:
        the latest prepare, and the latest state given, and answered every layout question it
        was taken to say yes to meanwhile. Any thread. */
    bool isReady() const;

    /** How many layout questions were answered yes before the helper could say (asked on the
        message thread, or while a debugger held it). Any thread. */
    std::uint32_t getLayoutGuesses() const;

    /** Waits until isReady(), the target failed or `timeout` passed: for a load that has to
        end in one go (a restored project). Whether it is ready. Not the audio thread. */
    bool waitUntilReady (std::chrono::milliseconds timeout) const;

    /** Calls `callback` once, when isReady() or the target has failed: at once when it is
        already, otherwise on the thread that hears of it (the helper's answer comes on a
        thread of the session's). It must not call into this instance; posting a job does. */
    void whenReady (std::function<void()> callback);

    /** Whether the helper's audio thread was refused real-time priority when it was last
        prepared: then a busy machine makes it miss deadlines. */
    bool lacksRealtimePriority() const noexcept { return helperWithoutRealtime.load(); }

    /** The state as last read, without waiting for the helper: for our own reads on the message
        thread (the state kept for saves that cannot reach the target, a reload's). A read is
        asked for when it may be stale. Any thread.

        What a host asks for (getStateInformation()) is the state as it is now: a state that may
        be stale is read again first, within controlTimeoutMillis, unless the helper is held by
        its debugger or has failed. */
    juce::MemoryBlock getKnownState();

    /** Blocks that were not back before their deadline, or not sent, since the instance was made. */
    int getMissedBlocks() const noexcept { return blocks.getMissedBlocks(); }

    /** Blocks that were sent and waited their whole deadline in vain, since the instance was made. */
    int getBlocksThatWaitedInVain() const noexcept { return blocks.getBlocksThatWaitedInVain(); }

    /** Asks the helper to open the target's editor in the X window `window` of ours, without
        waiting: `onAnswer` is told the editor's size, or nothing when it made none (or is gone),
        on a thread of the session's. For IsolatedEditor; message thread. */
    void openEditorIn (std::uint64_t window, float scale, std::function<void (std::optional<isolation::EditorSize>)> onAnswer);

    /** Has the helper make the target's editor now, in a window of ours that the next
        createEditor() hands on, so that our window takes the new target's editor whole at the
        swap of a reload. `whenDone` is called on the message thread once the helper has
        answered, made or not. Message thread. */
    void makeEditorAhead (std::function<void()> whenDone);

    /** Whether the editor makeEditorAhead() asked for has been answered. Message thread. */
    bool isEditorAheadDone() const;

    /** The state as it is now, when the last read is current: at once, and otherwise nothing,
        and a read is asked for, after which `whenRead` is called, on a thread of the session's,
        to ask again. A helper that cannot be asked (held by its debugger, failed) gives the state
        last read. Any thread. */
    std::optional<juce::MemoryBlock> currentStateOrRead (std::function<void()> whenRead);

    /** Has the helper delete the target's editor, if it is still there, and calls `onClosed`
        once it has, or has gone: on a thread of the session's, or at once on this one when the
        helper is gone already. Message thread. */
    void closeEditor (std::function<void()> onClosed);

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

    /** MissableBlocks. */
    bool lastBlockWentWithoutTarget() const noexcept override { return blocks.lastBlockWentWithoutTarget(); }

protected:
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processorLayoutsChanged() override;

private:
    /** What the helper told of its own accord, waiting for the message thread: each the
        latest, never a queue, so that a helper that says a lot costs no more than one that says
        it once. */
    struct Told
    {
        std::atomic<bool> parameters { false }, gestures { false }, stateChanged { false }, layoutRefused { false };
        std::atomic<int> latency { -1 }, restarts { 0 };
        std::atomic<std::int64_t> editorSize { 0 }; // width << 32 | height; 0: none
    };

    /** A parameter's gestures the helper told, counted, and those told on; and whether its
        text is being asked for. */
    struct ParameterTraffic
    {
        std::atomic<int> begun { 0 }, ended { 0 };
        int begunTold = 0, endedTold = 0; // the message thread's
        std::atomic<bool> textAsked { false };
    };

    using LayoutKey = std::pair<std::vector<isolation::ChannelTypes>, std::vector<isolation::ChannelTypes>>;
    static LayoutKey keyOf (const isolation::BusLayout& layout);

    static BusesProperties busesOf (const isolation::TargetDescription& description);

    void addParameters();
    void tellStateReadWaiters();
    bool mayWaitForTheHelper() const;
    bool mayAskTheHelper() const;
    bool helperIsHeldByItsDebugger() const;
    void send (isolation::MessageType, std::vector<std::uint8_t> payload, int allowanceMillis = controlTimeoutMillis,
               isolation::HelperConnection::AnswerCallback onAnswer = {}, isolation::UniqueFd descriptor = {});
    std::optional<juce::String> askText (std::uint32_t index, float value);
    std::optional<float> askValue (std::uint32_t index, const juce::String& text);
    void preparedAs (std::uint32_t generation, std::shared_ptr<std::unique_ptr<IsolatedBlocks::Lane>> lane,
                     const isolation::HelperConnection::Answer& answer);
    void tookState (std::uint32_t generation, const isolation::HelperConnection::Answer& answer);
    void readState (std::uint32_t changesCovered, const isolation::HelperConnection::Answer& answer);
    void requestState();
    void layoutAnswered (const isolation::BusLayout& asked, bool supported);
    void layoutTaken (const isolation::BusLayout& asked, const isolation::HelperConnection::Answer& answer);
    isolation::TransportInfo readTransport() const noexcept;

    void helperSaid (HelperSession::Message&) override;
    void helperEnded (const juce::String& reason) override;
    void helperBroke (const juce::String& reason) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void tellWhatTheHelperTold();
    void tellStateNotCarried();
    void tellParameterGestures();
    void refreshStaleTexts();
    void watchForAHang();
    void fail (Failure::Kind kind, const juce::String& reason);
    void reportFailure();

    std::unique_ptr<HelperSession> session;
    const isolation::DebuggerWatch debugger; // made after the session, whose helper it follows
    const isolation::TargetDescription description;
    const juce::PluginDescription pluginDescription;
    std::vector<IsolatedParameter*> targetParameters; // owned by the processor, in the target's order
    std::vector<ParameterTraffic> traffic;            // one per parameter
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    /** Counts every value the host sets on one of the target's parameters. */
    std::atomic<std::uint32_t> changesByHost { 0 };

    IsolatedBlocks blocks { targetParameters };
    IsolatedState state { changesByHost };
    Told told;

    juce::CriticalSection stateNotCarriedLock;
    juce::String whyStateNotCarried; // guarded by stateNotCarriedLock: not told yet

    std::atomic<bool> nonRealtime { false }, helperWithoutRealtime { false };
    std::atomic<bool> stateReadUnderWay { false }; // one read at a time: see requestState()
    std::mutex stateReadLock;                      // to wait for the read under way
    std::condition_variable stateReadChanged;
    std::vector<std::function<void()>> stateReadWaiters; // guarded by stateReadLock: told when a read is in

    /** The editor made ahead, for the next createEditor(). Message thread. */
    std::unique_ptr<IsolatedEditor> editorAhead;

    // What has been asked of the helper and not carried out yet, for isReady(): the prepare
    // and the state given by generation, each answered with the generation it carried out.
    mutable std::mutex readyLock;
    mutable std::condition_variable readyChanged;
    std::uint32_t preparesAsked = 0, preparesDone = 0; // guarded by readyLock
    std::uint32_t statesGiven = 0, statesTaken = 0;    // guarded by readyLock
    std::function<void()> onReady;                     // guarded by readyLock

    std::uint32_t layoutGuesses = 0, layoutGuessesAnswered = 0; // guarded by readyLock

    bool isReadyLocked() const
    {
        return failed.load() || (preparesDone == preparesAsked && statesTaken == statesGiven && layoutGuessesAnswered == layoutGuesses);
    }

    void readinessChanged();
    void waitUntilPrepared() const;

    // Layouts the target was asked about, and what it said; one taken as supported without its
    // answer is checked with it as soon as it can answer.
    mutable juce::CriticalSection layoutsLock;
    mutable std::map<LayoutKey, bool> knownLayouts; // guarded by layoutsLock

    /** The last tick a debugger was attached: nothing it held counts as silence. Message thread. */
    isolation::HelperConnection::Clock::time_point heardWhileDebugged {};

    std::atomic<bool> failed { false }, failureReported { false };
    mutable juce::CriticalSection failureLock;
    Failure failure; // guarded by failureLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IsolatedInstance)
};

/** `target`'s state for our own use, never waiting for a helper: a target in our process is
    asked as ever, one in a helper gives the state it last read (IsolatedInstance::getKnownState()). */
juce::MemoryBlock knownStateOf (juce::AudioPluginInstance& target);
} // namespace quarn::hosting
