// What the audio path costs per block, counted in instructions rather than timed, so that the
// figure is the same on a busy machine: run it under callgrind (benchmarks/block-instructions.sh
// does, and prints the figures). Three ways to run the same trivial target, each for the same
// blocks: the target's own block call alone; a minimal JUCE wrapper with this build's buses and
// 129 parameters that hands on the play head and forwards the block; and this build of
// Marrowick. Each is one callgrind dump, named after it; what a wrapper adds is its count less
// the target's own.

#include "support/RunningTarget.h"

#include <valgrind/callgrind.h>

namespace
{
using testkit::BuiltTarget;

constexpr double sampleRate = 48000.0;
constexpr int blockLength = 64;
constexpr int warmUpBlocks = 200;
constexpr int countedBlocks = 1000;

/** The least a plug-in that hosts another must do per block: this build's buses, as many
    parameters as Marrowick offers a host, the play head handed on and the block forwarded. */
class MinimalWrapper : public juce::AudioProcessor
{
public:
    explicit MinimalWrapper (juce::AudioPluginInstance& targetToRun)
        : juce::AudioProcessor (busesOfThisBuild()), target (targetToRun)
    {
        for (int number = 1; number <= 129; ++number)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID ("p" + juce::String (number), 1),
                                                         "P" + juce::String (number), 0.0f, 1.0f, 0.0f));
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const auto channels = juce::jmin (buffer.getNumChannels(), target.getTotalNumInputChannels());
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), juce::jmax (channels, 2), buffer.getNumSamples());
        target.setPlayHead (getPlayHead());
        target.processBlock (view, midi);
        target.setPlayHead (nullptr);
    }

    const juce::String getName() const override { return "Minimal"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return quarn::isInstrumentBuild; }
    bool producesMidi() const override { return quarn::isInstrumentBuild; }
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
    static BusesProperties busesOfThisBuild()
    {
        const auto stereo = juce::AudioChannelSet::stereo();

        if constexpr (quarn::isInstrumentBuild)
            return BusesProperties().withInput ("Sidechain", stereo, true).withOutput ("Output", stereo, true);

        return BusesProperties().withInput ("Input", stereo, true).withInput ("Sidechain", stereo, true).withOutput ("Output", stereo, true);
    }

    juce::AudioPluginInstance& target;
};

/** Runs `block` for the warm-up, then again with callgrind counting, and dumps the count as
    `name`. */
template <typename Block>
void count (const char* name, Block&& block)
{
    for (int i = 0; i < warmUpBlocks; ++i)
        block();

    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;

    for (int i = 0; i < countedBlocks; ++i)
        block();

    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT (name);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (quarn::isInstrumentBuild ? BuiltTarget::instrument : BuiltTarget::effect,
                                      folder.getFolder(), "<testtarget audio=\"pass\"/>");
    auto direct = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockLength);
    auto wrapped = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockLength);
    auto behind = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockLength);

    if (direct.instance == nullptr || wrapped.instance == nullptr || behind.instance == nullptr)
    {
        std::fprintf (stderr, "the test target did not load: %s\n", direct.error.toRawUTF8());
        return 1;
    }

    direct.instance->prepareToPlay (sampleRate, blockLength);
    wrapped.instance->prepareToPlay (sampleRate, blockLength);
    MinimalWrapper wrapper (*wrapped.instance);
    wrapper.prepareToPlay (sampleRate, blockLength);
    testkit::RunningTarget marrowick (std::move (behind.instance), sampleRate, blockLength);

    constexpr int hostChannels = quarn::isInstrumentBuild ? 2 : 4;
    juce::AudioBuffer<float> targetBuffer (juce::jmax (2, direct.instance->getTotalNumInputChannels()), blockLength);
    juce::AudioBuffer<float> hostBuffer (hostChannels, blockLength);
    targetBuffer.clear();
    hostBuffer.clear();
    juce::MidiBuffer midi;

    count ("target", [&] { direct.instance->processBlock (targetBuffer, midi); });
    count ("wrapper", [&] { wrapper.processBlock (hostBuffer, midi); });
    count ("marrowick", [&] { marrowick.processor.processBlock (hostBuffer, midi); });

    std::printf ("counted %d blocks of %d samples each way\n", countedBlocks, blockLength);
    direct.instance->releaseResources();
    wrapped.instance->releaseResources();
    return 0;
}
