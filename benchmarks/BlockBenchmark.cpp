// Per-block cost of a trivial target hosted directly and behind this build of Marrowick, and
// Marrowick's own overhead: the difference and the ratio of the two.
//
// Both instances come from one copy of the target's bundle, so they run the same machine code,
// and their blocks are timed in alternating batches within one run, so that drift, other load
// on the machine and the placement of a freshly loaded plug-in fall on both sides alike.

#include "support/RunningTarget.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

namespace
{
using testkit::BuiltTarget;

constexpr double sampleRate = 48000.0;
constexpr int hostChannels = quarn::isInstrumentBuild ? 2 : 4;
constexpr int blocksPerBatch = 64;
const juce::String trivialTarget ("<testtarget audio=\"pass\"/>");

/** Nanoseconds spent running `block` blocksPerBatch times. */
template <typename Block>
double timeBatch (Block&& block)
{
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < blocksPerBatch; ++i)
    {
        block();
        benchmark::ClobberMemory();
    }

    return std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
}

void blockCost (benchmark::State& state)
{
    const auto blockLength = (int) state.range (0);
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (quarn::isInstrumentBuild ? BuiltTarget::instrument : BuiltTarget::effect,
                                      folder.getFolder(), trivialTarget);
    auto direct = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockLength);
    auto target = testkit::loadPlugin (bundle.getBundle(), sampleRate, blockLength);

    if (direct.instance == nullptr || target.instance == nullptr)
    {
        state.SkipWithError ((direct.error + target.error).toRawUTF8());
        return;
    }

    direct.instance->prepareToPlay (sampleRate, blockLength);
    testkit::RunningTarget behind (std::move (target.instance), sampleRate, blockLength);
    behind.processor.getAudioPath().skipFadeIn();

    juce::AudioBuffer<float> directBuffer (juce::jmax (2, direct.instance->getTotalNumInputChannels()), blockLength);
    juce::AudioBuffer<float> hostBuffer (hostChannels, blockLength);
    directBuffer.clear();
    hostBuffer.clear();
    juce::MidiBuffer midi;
    double directTime = 0.0, behindTime = 0.0;

    for (auto _ : state)
    {
        directTime += timeBatch ([&] { direct.instance->processBlock (directBuffer, midi); });
        behindTime += timeBatch ([&] { behind.processor.processBlock (hostBuffer, midi); });
    }

    const auto blocks = (double) state.iterations() * blocksPerBatch;
    state.counters["direct_ns"] = directTime / blocks;
    state.counters["behind_ns"] = behindTime / blocks;
    direct.instance->releaseResources();
}

BENCHMARK (blockCost)->Arg (32)->Arg (64)->Arg (512);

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
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") || run.counters.count ("direct_ns") == 0)
                continue;

            const auto name = run.benchmark_name();
            const auto size = std::stoi (name.substr (name.find ('/') + 1));
            figures[size] = { run.counters.at ("direct_ns").value, run.counters.at ("behind_ns").value };
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\n%s, per stereo block: direct, behind, overhead (behind minus direct, behind / direct)\n",
                     quarn::isInstrumentBuild ? "Marrowick Instrument" : "Marrowick Audio");

        for (const auto& [size, times] : figures)
            std::printf ("  %4d samples: %8.1f ns %8.1f ns %8.1f ns  (%.3fx)\n", size,
                         times.direct, times.behind, times.behind - times.direct, times.behind / times.direct);
    }

private:
    struct Times
    {
        double direct, behind;
    };

    std::map<int, Times> figures;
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
