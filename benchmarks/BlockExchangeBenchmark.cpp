// The round trip of one block between the host's audio thread and a helper process: writing a
// stereo block's inputs into the shared region, waking the helper, which doubles the audio and
// answers, and reading the outputs back. This is what running the target out of process adds
// to every block before the target's own work; the figures are the median and the 99th
// percentile of single exchanges, since the tail is what makes a DAW drop out.

#include "isolation/BlockChannel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace quarn::isolation;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t channels = 2;
constexpr int warmUpBlocks = 200;

/** The helper's side, in the forked child: only the lock-free channel and system calls. */
[[noreturn]] void answerBlocks (SharedRegion& region)
{
    auto helper = BlockChannelHelper::attach (region);

    if (! helper)
        ::_exit (1);

    for (;;)
    {
        switch (helper->waitForRequest (Clock::now() + std::chrono::seconds (1)))
        {
            case RequestWait::block:
                for (std::uint32_t channel = 0; channel < helper->getNumChannels(); ++channel)
                    for (auto* sample = helper->getAudioChannel (channel); sample != helper->getAudioChannel (channel) + helper->getNumSamples(); ++sample)
                        *sample *= 2.0f;

                helper->answer();
                break;

            case RequestWait::stopped:
                ::_exit (0);

            case RequestWait::timedOut:
                if (::getppid() == 1)
                    ::_exit (2);

                break;
        }
    }
}

struct Figures
{
    double medianMicroseconds, p99Microseconds;
};

std::map<int, Figures> figuresBySize;

void blockExchange (benchmark::State& state)
{
    const auto numSamples = (std::uint32_t) state.range (0);
    BlockLayout layout;
    layout.maxChannels = channels;
    layout.maxBlockSamples = 1024;

    auto region = SharedRegion::create (layout.regionSize());
    auto host = region.isValid() ? BlockChannelHost::create (region, layout) : std::nullopt;

    if (! host)
    {
        state.SkipWithError ("Could not set up the channel");
        return;
    }

    region.lockInMemory();
    const auto helper = ::fork();

    if (helper == 0)
        answerBlocks (region);

    std::vector<float> input (numSamples * channels, 0.25f), output (numSamples * channels);
    std::vector<double> microseconds;
    microseconds.reserve ((std::size_t) state.max_iterations);

    const auto oneBlock = [&] {
        if (! host->beginBlock (numSamples, channels, {}))
            return false;

        for (std::uint32_t channel = 0; channel < channels; ++channel)
            std::copy_n (input.data() + channel * numSamples, numSamples, host->getAudioChannel (channel));

        if (host->exchange (Clock::now() + std::chrono::seconds (1)) != BlockOutcome::answered)
            return false;

        for (std::uint32_t channel = 0; channel < channels; ++channel)
            std::copy_n (host->getAudioChannel (channel), numSamples, output.data() + channel * numSamples);

        return true;
    };

    bool allAnswered = true;

    for (int i = 0; i < warmUpBlocks && allAnswered; ++i)
        allAnswered = oneBlock();

    for (auto _ : state)
    {
        if (! allAnswered)
            break;

        const auto start = Clock::now();
        allAnswered = oneBlock();
        const auto end = Clock::now();
        benchmark::DoNotOptimize (output.data());
        microseconds.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    }

    host->requestStop();
    ::waitpid (helper, nullptr, 0);

    if (! allAnswered || output[0] != 0.5f || microseconds.empty())
    {
        state.SkipWithError ("The helper missed a block or answered it wrongly");
        return;
    }

    std::sort (microseconds.begin(), microseconds.end());
    const auto at = [&] (double fraction) { return microseconds[(std::size_t) (fraction * (double) (microseconds.size() - 1))]; };
    const Figures figures { at (0.5), at (0.99) };
    state.counters["median_us"] = figures.medianMicroseconds;
    state.counters["p99_us"] = figures.p99Microseconds;
    figuresBySize[(int) numSamples] = figures;
}

BENCHMARK (blockExchange)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nOne stereo block to a helper process and back: median, 99th percentile\n");

    for (const auto& [size, figures] : figuresBySize)
        std::printf ("  %4d samples: %8.1f us %8.1f us\n", size, figures.medianMicroseconds, figures.p99Microseconds);

    return 0;
}
