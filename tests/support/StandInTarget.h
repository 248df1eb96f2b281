#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace testkit
{
/** A target made in this process: stereo in and out (no input in the instrument build), one
    parameter, a constant output level and its MIDI echoed back. It allocates nothing while
    processing, so whatever a block allocates around it is the host side's own doing, which
    a real VST3 target could not show: the framework's VST3 wrapper inside a hosted plug-in
    allocates on every block by itself. */
class StandInTarget : public juce::AudioPluginInstance
{
public:
    explicit StandInTarget (bool instrument)
        : juce::AudioPluginInstance (instrument ? BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo())
                                                : BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                                                   .withOutput ("Output", juce::AudioChannelSet::stereo())),
          isInstrument (instrument)
    {
        addHostedParameter (std::make_unique<Level>());
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = getName();
        description.isInstrument = isInstrument;
    }

    const juce::String getName() const override { return "Stand-in"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using juce::AudioPluginInstance::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto level = getParameters()[0]->getValue();

        for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), level, buffer.getNumSamples());
    }

    double getTailLengthSeconds() const override { return 0.0; }

    /** Set to refuse every layout from the next prepare on, as a rebuilt target may. */
    std::atomic<bool> refusesLayouts { false };
    bool isBusesLayoutSupported (const BusesLayout&) const override { return ! refusesLayouts; }
    bool acceptsMidi() const override { return isInstrument; }
    bool producesMidi() const override { return isInstrument; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    struct Level : HostedParameter
    {
        float getValue() const override { return value; }
        void setValue (float newValue) override { value = newValue; }
        float getDefaultValue() const override { return 0.5f; }
        juce::String getName (int maximumLength) const override { return juce::String ("Level").substring (0, maximumLength); }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
        juce::String getParameterID() const override { return "level"; }

        std::atomic<float> value { 0.5f };
    };

    const bool isInstrument;
};
} // namespace testkit
