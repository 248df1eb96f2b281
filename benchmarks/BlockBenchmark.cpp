// Per-block cost of a trivial target hosted directly and behind this build of Marrowick, and
// Marrowick's own overhead: the difference and the ratio of the two.

#include "processor/RunningTarget.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace
{
using testkit::BuiltTarget;

constexpr double sampleRate = 48000.0;
constexpr int hostChannels = quarn::isInstrumentBuild ? 2 : 4;
const juce::String trivialTarget ("<testtarget audio=\"pass\"/>");

void hostedDirectly (benchmark::State& state)
{
    const auto blockLength = (int) state.range (0);
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (quarn::isInstrumentBuild ? BuiltTarget::instrument : BuiltTarget::effect,
                                      folder.getFolder(), trivialTarget);
    auto hosted = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockLength);

    if (hosted.instance == nullptr)
    {
        state.SkipWithError (hosted.error.toRawUTF8());
        return;
    }

    hosted.instance->prepareToPlay (sampleRate, blockLength);
    juce::AudioBuffer<float> buffer (juce::jmax (2, hosted.instance->getTotalNumInputChannels()), blockLength);
    buffer.clear();
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        hosted.instance->processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    hosted.instance->releaseResources();
}

void behindMarrowick (benchmark::State& state)
{
    const auto blockLength = (int) state.range (0);
    testkit::RunningTarget running (trivialTarget, sampleRate, blockLength);

    if (! running.isRunning())
    {
        state.SkipWithError (running.loadError.toRawUTF8());
        return;
    }

    running.processor.fadeInRemaining = 0;
    juce::AudioBuffer<float> buffer (hostChannels, blockLength);
    buffer.clear();
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        running.processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
}

BENCHMARK (hostedDirectly)->Arg (32)->Arg (64)->Arg (512);
BENCHMARK (behindMarrowick)->Arg (32)->Arg (64)->Arg (512);

/** The console report, then one line per block size with Marrowick's own share. */
class OverheadReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            // With repetitions, the median stands for the size; the other aggregates do not.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;

            const auto name = run.benchmark_name();
            const auto size = std::stoi (name.substr (name.find ('/') + 1));
            (name.rfind ("hostedDirectly", 0) == 0 ? direct : behind)[size] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\n%s overhead per stereo block (behind minus direct, behind / direct):\n",
                     quarn::isInstrumentBuild ? "Marrowick Instrument" : "Marrowick Audio");

        for (const auto& [size, directTime] : direct)
            if (behind.count (size) != 0)
                std::printf ("  %4d samples: %8.1f ns  (%.3fx)\n", size,
                             behind[size] - directTime, behind[size] / directTime);
    }

private:
    std::map<int, double> direct, behind;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    OverheadReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
