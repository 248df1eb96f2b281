#pragma once

#include "Arpeggio.h"
#include "KnobTurn.h"
#include "TargetConfig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <bitset>

/** The plug-in that host tests load as the hosted plug-in. Everything a test may want to vary
    comes from the TargetConfig read when the processor is created.
*/
class TestTargetProcessor : public juce::AudioProcessor,
                            public juce::VST3ClientExtensions,
                            private juce::Timer
{
public:
    TestTargetProcessor();
    ~TestTargetProcessor() override;

    const TargetConfig& getConfig() const noexcept { return config; }

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool getPluginHasMainInput() const override;
    void setIHostApplication (Steinberg::FUnknown* host) override;

private:
    explicit TestTargetProcessor (TargetConfig configToUse);

    static BusesProperties busesFor (const TargetConfig& config);
    void addConfiguredParameters();
    int sidechainBusIndex() const;
    void renderAudio (juce::AudioBuffer<float>& buffer, TargetConfig::Audio mode);
    void renderSidechain (juce::AudioBuffer<float>& buffer);
    void renderNotes (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);
    void fillWhileHeld (juce::AudioBuffer<float>& output, int start, int end) const;
    void followNote (const juce::MidiMessage& message);
    void renderMidi (juce::MidiBuffer& midi, int numSamples);
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    void timerCallback() override;
    void askForRestart();
    // Inlined into each caller (all in this class's file) even in a Debug build, as an
    // optimising build inlines a small function: a crash's report shows the caller it is in.
    __attribute__ ((always_inline)) inline void failIfAskedIn (TargetConfig::FailIn place);

    const TargetConfig config;
    Arpeggio arpeggio;
    juce::AudioParameterBool* bypass = nullptr;
    juce::RangedAudioParameter* levelParameter = nullptr;
    juce::String text;
    int blocksPlayed = 0; // the audio thread's
    std::atomic<bool> prepared { false }, asserted { false };
    // The host's, alive as long as we are. Set on the host's thread, read on our own message
    // thread, whose timer asks for restarts.
    std::atomic<Steinberg::FUnknown*> hostContext { nullptr };

    /** Work a plug-in keeps going on its own: a thread and a timer that count. */
    struct BackgroundWork : private juce::Thread, private juce::Timer
    {
        BackgroundWork();
        ~BackgroundWork() override;
        void run() override;
        void timerCallback() override;
        std::atomic<int> counted { 0 };
    };

    std::unique_ptr<BackgroundWork> backgroundWork;

    struct LingeringThread;
    std::unique_ptr<LingeringThread> lingeringThread;
    KnobTurn knobTurn;
    std::atomic<bool> restarted { false };
    std::bitset<16 * 128> heldNotes; // audio="notes": one bit for each channel and note number

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestTargetProcessor)
};
