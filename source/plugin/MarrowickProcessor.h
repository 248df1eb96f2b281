#pragma once

#include "MarrowickBuild.h"
#include "audio/AudioPath.h"
#include "watch/BuildWatcher.h"
#include "hosting/TargetHost.h"
#include "slots/SlotRelay.h"
#include "state/ParkedChunk.h"
#include "status/Status.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** The plug-in instance a host creates: hosts one target plug-in from a private copy of its
    bundle, passes audio and MIDI through it, relays the slot parameters to it and keeps it
    live across rebuilds.

    The processor is what the host talks to; each concern behind it has an owner that states
    its threads and locks:
    - TargetHost: the running and retiring targets, loading, the tick, the host's chunk
      applied, the target's state for saves; host threads reach it through its two bounded
      entries, for a prepare and a save;
    - AudioPath: the blocks, what the host prepared, the fade, the notes, latency and tail;
    - SlotRelay: the slot parameters the host automates;
    - BuildWatcher: which builds of the target were seen, loaded and refused;
    - Status: the status line and who hears of it;
    - ParkedChunk: the host's latest chunk until the message thread has applied it.
    Locks are taken in this order: the target host's instance lock, then the audio path's; the
    other owners' locks only inside their own calls.

    The VST3 wrapper of the framework version we build against finds the client extensions by
    casting the processor itself, so the processor is also a `juce::VST3ClientExtensions` and
    answers `getPluginHasMainInput()` from `vst3Extensions`.
*/
class MarrowickProcessor : public juce::AudioProcessor,
                           public juce::VST3ClientExtensions
{
public:
    //==============================================================================
    /** Follows the target and the status line; every callback comes on the message thread. */
    using Listener = quarn::hosting::Status::Listener;

    /** What our window shows, read at once. Message thread. */
    struct WindowState
    {
        juce::File targetBundle;         ///< the current target; empty with none
        bool targetRuns = false;         ///< whether an instance of it runs
        juce::String statusText;
        bool statusIsError = false;
        juce::String failureReason;      ///< why the failure in the status line happened, when known
        bool autoReload = true;
        bool isolated = false;           ///< targets run in a helper process
        int helperPid = 0;               ///< the helper the running target runs in; 0: none
        bool helperWithoutRealtime = false; ///< its blocks run without real-time priority
        int boundSlotCount = 0;
        int automatableCount = 0;
        bool newBuildAvailable = false;  ///< a build that auto reload would have loaded
        juce::int64 loadedAtMillis = 0;  ///< when the running target was loaded
        bool stateWaits = false;         ///< a target that failed keeps its state for its next build
    };

    /** Tells the VST3 wrapper whether the first input bus is a main input. */
    class Vst3Extensions : public juce::VST3ClientExtensions
    {
    public:
        bool getPluginHasMainInput() const override { return ! quarn::isInstrumentBuild; }
    };

    //==============================================================================
    MarrowickProcessor();
    ~MarrowickProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock; // double precision stays the framework's
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::VST3ClientExtensions* getVST3ClientExtensions();
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void processorLayoutsChanged() override;

    bool getPluginHasMainInput() const override;

    /** Hands the status report (see StatusReport.h) to a host that asks the plug-in's audio
        processor component for it. */
    int32_t queryIAudioProcessor (const Steinberg::TUID interfaceId, void** obj) override;

    /** What the host hears: see AudioPath. */
    quarn::hosting::AudioPath& getAudioPath() noexcept { return audio; }

    /** The target's life: see TargetHost. */
    quarn::hosting::TargetHost& getTargetHost() noexcept { return targets; }

    //==============================================================================
    /** What our window shows, read at once. Message thread. */
    WindowState getWindowState() const;

    /** Whether a chunk the host gave waits to be applied on the message thread. Any thread. */
    bool isRestorePending() const { return ! parkedChunk.isEmpty(); }

    /** Which builds of the target the watcher has seen, runs and refused. Message thread. */
    quarn::hosting::BuildWatcher::Builds getWatchedBuilds() const { return buildWatcher.getBuilds(); }

    /** The hue our window's accent is drawn in, from the target's name; any thread. */
    float getAccentHue() const noexcept { return accentHue.load(); }

    /** Draws our window in `hue` from now on, as a restored project does; any thread. */
    void setAccentHue (float hue) noexcept { accentHue = hue; }

    void addObserver (Listener* listener) { status.addListener (listener); }
    void removeObserver (Listener* listener) { status.removeListener (listener); }

    /** The slot parameter at `index` (0 to numSlots - 1), as the host sees it. */
    quarn::hosting::RelayParameter& getSlot (int index) const { return slots.getSlot (index); }

    /** The id of the target parameter each slot relays or waits for. Message thread. */
    const juce::StringArray& getSlotTargetIds() const noexcept { return slots.getTargetIds(); }

    //==============================================================================
    // The target's lifecycle and the user's choices in our window, as the target host has
    // them (see there). Message thread only.
    bool load (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
    {
        return targets.load (bundle, hostedState, keepSlotBindings);
    }

    bool loadInstance (std::unique_ptr<juce::AudioPluginInstance> instance) { return targets.loadInstance (std::move (instance)); }
    void reload()                                                         { targets.reload(); }
    void reloadInBackground()                                             { targets.reloadInBackground(); }
    bool isLoadUnderWay() const noexcept                                  { return targets.isLoadUnderWay(); }
    void unload()                                                         { targets.unload(); }
    void dismissFailure()                                                 { targets.dismissFailure(); }
    void watchBuild (juce::uint32 now)                                    { targets.watchBuild (now); }
    void setAutoReload (bool shouldReload)                                { targets.setAutoReload (shouldReload); }
    void setIsolated (bool shouldIsolate)                                 { targets.setIsolated (shouldIsolate); }
    void clearFailureBeforeBrowsing()                                     { targets.clearFailureBeforeBrowsing(); }
    void showRunningTargetAgain()                                         { targets.showRunningTargetAgain(); }
    void chooseTarget (const juce::File& chosen)                          { targets.chooseTarget (chosen); }
    void rememberSlotTargetIds (const juce::StringArray& ids)             { targets.rememberSlotTargetIds (ids); }
    void bindSlots (juce::AudioPluginInstance* instance, bool keep)       { targets.bindSlots (instance, keep); }
    juce::File getLoadedCopy() const                                      { return targets.getLoadedCopy(); }
    juce::AudioPluginInstance* hostedInstance() const noexcept            { return targets.hostedInstance(); }

    void failAndUnload (const juce::String& failedBuild, const juce::String& message, bool keepState,
                        const juce::String& reason = {})
    {
        targets.failAndUnload (failedBuild, message, keepState, reason);
    }

    void retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy = {})
    {
        targets.retireInstance (std::move (instance), std::move (copy));
    }

    /** Sets the status line and tells the observers. `reason` says why a failure happened, in
        words for the target's developer, after the message in `text`; a status set without
        one has none. */
    void setStatus (const juce::String& text, bool isError, const juce::String& reason = {})
    {
        targets.setStatus (text, isError, reason);
    }

    /** Number of slot parameters the host sees. */
    static constexpr int numSlots = quarn::hosting::SlotPlan::numSlots;

    /** The build watcher's period. */
    static constexpr int tickMillis = quarn::hosting::TargetHost::tickMillis;

private:
    //==============================================================================
    // The owners, in the order that construction and destruction rely on: each is made after
    // the ones it borrows and goes before them.

    /** The slot parameters; made first, and ended after every target they were bound to. */
    quarn::hosting::SlotRelay slots;

    /** The blocks and what the host prepared. */
    quarn::hosting::AudioPath audio;

    /** The status line, its reporter for hosts and the listeners. */
    quarn::hosting::Status status;

    /** When a new build of the target has landed, and which builds ran or failed. */
    quarn::hosting::BuildWatcher buildWatcher;

    /** The host's latest chunk, until the message thread has applied it. */
    quarn::hosting::ParkedChunk parkedChunk;

    /** The running target and everything about loading it; goes first, ending every target. */
    quarn::hosting::TargetHost targets;

    std::atomic<float> accentHue;
    Vst3Extensions vst3Extensions;

    static BusesProperties busesOfThisBuild();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarrowickProcessor)
};
