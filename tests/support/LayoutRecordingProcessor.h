#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace testkit
{
/** A bus layout written as channel counts per bus: {2, 1} is a stereo bus and a mono bus, 0
    a disabled bus. Tables hold counts rather than channel sets, since the framework counts
    every channel set still alive when the program ends as a leak. */
struct BusCounts
{
    std::vector<int> inputs, outputs;
};

/** The layout of the counts, with the framework's canonical set of each size. */
inline juce::AudioProcessor::BusesLayout layoutOf (const BusCounts& counts)
{
    const auto setOf = [] (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (channels);
    };

    juce::AudioProcessor::BusesLayout layout;

    for (auto channels : counts.inputs)
        layout.inputBuses.add (setOf (channels));

    for (auto channels : counts.outputs)
        layout.outputBuses.add (setOf (channels));

    return layout;
}

inline juce::AudioProcessor::BusesLayout layoutOf (std::initializer_list<int> inputs, std::initializer_list<int> outputs)
{
    return layoutOf (BusCounts { inputs, outputs });
}

/** "in 2 0 / out 1": a layout as the tables write it, so that failures read like the tables. */
inline std::string describe (const juce::AudioProcessor::BusesLayout& layout)
{
    const auto countsOf = [] (const juce::Array<juce::AudioChannelSet>& buses)
    {
        std::string counts;

        for (const auto& set : buses)
            counts += " " + std::to_string (set.size());

        return counts;
    };

    return "in" + countsOf (layout.inputBuses) + " / out" + countsOf (layout.outputBuses);
}

/** A processor of any bus shape that records every layout it is asked whether it supports, in
    order, and supports only the layouts it is told to accept (or every layout).

    It starts in the layout it was made with; a bus given as 0 exists but starts disabled.
    The framework takes its current layout without asking, so a test that wants to see every
    request starts it in a layout no request will repeat.
*/
class LayoutRecordingProcessor : public juce::AudioProcessor
{
public:
    explicit LayoutRecordingProcessor (const BusCounts& initial)
        : juce::AudioProcessor (busesFor (layoutOf (initial)))
    {
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        asked.push_back (layout);
        return acceptsEverything || std::find (accepted.begin(), accepted.end(), layout) != accepted.end();
    }

    std::vector<std::string> describeAsked() const
    {
        std::vector<std::string> descriptions;

        for (const auto& layout : asked)
            descriptions.push_back (describe (layout));

        return descriptions;
    }

    std::vector<BusesLayout> accepted;
    bool acceptsEverything = false;
    mutable std::vector<BusesLayout> asked;

    //==============================================================================
    const juce::String getName() const override { return "Layout recorder"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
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
    static BusesProperties busesFor (const BusesLayout& initial)
    {
        BusesProperties buses;

        for (const auto& set : initial.inputBuses)
            buses.addBus (true, "In", set.isDisabled() ? juce::AudioChannelSet::stereo() : set, ! set.isDisabled());

        for (const auto& set : initial.outputBuses)
            buses.addBus (false, "Out", set.isDisabled() ? juce::AudioChannelSet::stereo() : set, ! set.isDisabled());

        return buses;
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayoutRecordingProcessor)
};
} // namespace testkit
