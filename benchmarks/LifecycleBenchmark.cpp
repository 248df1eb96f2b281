// What a load costs and where the time goes: fingerprinting and copying a bundle against the
// plain file-system work they stand on, the phases of a load, how long the audio thread is
// held off by a swap, a load of a bundle with a 100 MB binary, and the time from a build being
// written to the new target running through the real timer. Figures come from the effect
// build; loading is the same code in both.

#include "processor/RunningTarget.h"
#include "processor/PrivateCopy.h"
#include "support/MessagePump.h"
#include "support/ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

juce::String configWithParameters (int count)
{
    juce::String config ("<testtarget>");

    for (int i = 0; i < count; ++i)
        config << "<parameter id=\"p" << i << "\" name=\"P" << i << "\" default=\"0.5\"/>";

    return config + "</testtarget>";
}

/** A bundle of the test effect with `extraFiles` small files spread over folders of 100. */
struct BundleWithFiles
{
    explicit BundleWithFiles (int extraFiles)
        : bundle (testkit::BuiltTarget::effect, folder.getFolder(), "<testtarget/>", "Bench")
    {
        const auto resources = bundle.getBundle().getChildFile ("Contents/Resources/Files");

        for (int i = 0; i < extraFiles; ++i)
        {
            const auto subfolder = resources.getChildFile ("Set " + juce::String (i / 100));
            subfolder.createDirectory();
            subfolder.getChildFile ("file " + juce::String (i)).replaceWithText (juce::String (i));
        }
    }

    testkit::TemporaryFolder folder;
    testkit::TestBundle bundle;
};

// What the fingerprint stands on: listing the tree and one stat per file.
std::size_t plainWalk (const juce::File& bundle)
{
    std::size_t total = 0;

    for (const auto& entry : fs::recursive_directory_iterator (fs::path (bundle.getChildFile ("Contents").getFullPathName().toStdString())))
    {
        struct stat info {};

        if (::stat (entry.path().c_str(), &info) == 0 && ! S_ISDIR (info.st_mode))
            total += (std::size_t) info.st_size + (std::size_t) info.st_mtim.tv_nsec;
    }

    return total;
}

/** Runs `a` and `b` in alternating turns and reports each one's mean and their ratio. */
template <typename A, typename B>
void compareInTurns (benchmark::State& state, const char* nameA, A&& a, const char* nameB, B&& b)
{
    double timeA = 0.0, timeB = 0.0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        a();
        timeA += millisecondsSince (start);

        start = Clock::now();
        b();
        timeB += millisecondsSince (start);
    }

    const auto runs = (double) state.iterations();
    state.counters[nameA] = timeA / runs;
    state.counters[nameB] = timeB / runs;
    state.counters["ratio"] = timeA / timeB;
}

void fingerprintAgainstPlainWalk (benchmark::State& state)
{
    const BundleWithFiles files ((int) state.range (0));
    const auto bundle = files.bundle.getBundle();

    compareInTurns (state, "fingerprint_ms", [&] { benchmark::DoNotOptimize (MarrowickProcessor::fingerprintOf (bundle)); },
                           "walk_ms", [&] { benchmark::DoNotOptimize (plainWalk (bundle)); });
}

BENCHMARK (fingerprintAgainstPlainWalk)->Arg (10)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);

void copyAgainstPlainCopy (benchmark::State& state)
{
    const BundleWithFiles files ((int) state.range (0));
    const auto bundle = files.bundle.getBundle();
    const testkit::TemporaryFolder target;

    // Both copies are removed the same way, outside the comparison's interest.
    compareInTurns (state, "copy_ms", [&]
    {
        const auto copy = quarn::hosting::makePrivateCopy (bundle, target.getFolder());
        fs::remove_all (fs::path (copy.getFullPathName().toStdString()));
    },
    "plain_ms", [&]
    {
        const auto destination = fs::path (target.getChildFile ("plain.vst3").getFullPathName().toStdString());
        fs::copy (fs::path (bundle.getFullPathName().toStdString()), destination, fs::copy_options::recursive);
        fs::remove_all (destination);
    });
}

BENCHMARK (copyAgainstPlainCopy)->Arg (0)->Arg (1000)->Unit (benchmark::kMillisecond);

//==============================================================================
/** Watches the audio lock the way the audio thread tries it, and keeps the longest time it
    stayed busy: how long a block would have had to do without its target. */
class HoldOffWatch
{
public:
    explicit HoldOffWatch (juce::SpinLock& lockToWatch) : lock (lockToWatch)
    {
        thread = std::thread ([this]
        {
            while (! stop)
            {
                const auto start = Clock::now();
                bool busy = false;

                while (! lock.tryEnter())
                    busy = true;

                lock.exit();

                if (busy)
                    longestMicros = std::max (longestMicros.load(), std::chrono::duration<double, std::micro> (Clock::now() - start).count());
            }
        });
    }

    ~HoldOffWatch()
    {
        stop = true;
        thread.join();
    }

    double takeLongest() { return longestMicros.exchange (0.0); }

private:
    juce::SpinLock& lock;
    std::atomic<bool> stop { false };
    std::atomic<double> longestMicros { 0.0 };
    std::thread thread;
};

void loadPhases (benchmark::State& state)
{
    const auto parameters = (int) state.range (0);
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(), configWithParameters (parameters), "Phases");
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (bundle.getBundle(), nullptr, false);
    const auto hotreload = MarrowickProcessor::getDataDirectory().getChildFile ("hotreload");

    double copy = 0, scan = 0, create = 0, prepare = 0, load = 0;
    std::vector<double> holdOffs;

    for (auto _ : state)
    {
        // The phases one by one, as load() runs them.
        auto start = Clock::now();
        auto copied = quarn::hosting::makePrivateCopy (bundle.getBundle(), hotreload);
        copy += millisecondsSince (start);

        start = Clock::now();
        juce::OwnedArray<juce::PluginDescription> found;
        processor.pluginFormat.findAllTypesForFile (found, copied.getFullPathName());
        scan += millisecondsSince (start);

        start = Clock::now();
        juce::String error;
        auto instance = processor.pluginFormat.createInstanceFromDescription (*found[0], 48000.0, 256, error);
        create += millisecondsSince (start);

        start = Clock::now();
        instance->prepareToPlay (48000.0, 256);
        prepare += millisecondsSince (start);
        instance.reset();
        copied.deleteRecursively();

        // And the whole of it, with the audio lock watched.
        HoldOffWatch watch (processor.audioLock);
        start = Clock::now();
        processor.reload();
        load += millisecondsSince (start);
        holdOffs.push_back (watch.takeLongest());
    }

    const auto runs = (double) state.iterations();
    std::sort (holdOffs.begin(), holdOffs.end());
    state.counters["copy_ms"] = copy / runs;
    state.counters["scan_ms"] = scan / runs;
    state.counters["create_ms"] = create / runs;
    state.counters["prepare_ms"] = prepare / runs;
    state.counters["load_ms"] = load / runs;
    state.counters["holdoff_median_us"] = holdOffs[holdOffs.size() / 2];
    state.counters["holdoff_p90_us"] = holdOffs[holdOffs.size() * 9 / 10];
    state.counters["holdoff_max_us"] = holdOffs.back();
}

BENCHMARK (loadPhases)->Arg (2)->Arg (128)->Iterations (100)->Unit (benchmark::kMillisecond);

void loadWithAHundredMegabyteBinary (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(), "<testtarget/>", "Heavy");

    // Bytes past an ELF file's end are never mapped: the binary still loads.
    {
        constexpr juce::int64 megabyte = 1024 * 1024;
        juce::FileOutputStream out (bundle.getBinary()); // appends
        const juce::HeapBlock<char> zeros ((size_t) megabyte, true);

        for (auto size = bundle.getBinary().getSize(); size < 100 * megabyte; size += megabyte)
            out.write (zeros, (size_t) megabyte);
    }

    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    double busy = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        processor.load (bundle.getBundle(), nullptr, false);
        busy += millisecondsSince (start);

        if (processor.hostedPlugin == nullptr)
            state.SkipWithError (processor.statusText.toRawUTF8());
    }

    state.counters["binary_mb"] = (double) bundle.getBinary().getSize() / (1024.0 * 1024.0);
    state.counters["message_thread_busy_ms"] = busy / (double) state.iterations();
}

BENCHMARK (loadWithAHundredMegabyteBinary)->Iterations (5)->Unit (benchmark::kMillisecond);

// The framework's hosting never unloads a module it opened, so every reload maps one more copy
// of the target's binary; this is what that costs.
void residentMemoryPerReload (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(), "<testtarget/>", "Growing");
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (bundle.getBundle(), nullptr, false);
    processor.reload(); // first reload settles the framework's one-off allocations
    const auto before = testkit::residentMegabytes();

    for (auto _ : state)
        processor.reload();

    state.counters["binary_mb"] = (double) bundle.getBinary().getSize() / (1024.0 * 1024.0);
    state.counters["resident_growth_mb_per_reload"] = (testkit::residentMegabytes() - before) / (double) state.iterations();
}

BENCHMARK (residentMemoryPerReload)->Iterations (40)->Unit (benchmark::kMillisecond);

void buildWrittenToTargetRunning (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(), "<testtarget/>", "Rebuilt");
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (bundle.getBundle(), nullptr, false);
    testkit::pumpFor (600);
    std::vector<double> latencies;
    int build = 0;

    for (auto _ : state)
    {
        auto* running = processor.hostedPlugin.get();
        bundle.rewriteConfig ("<testtarget text=\"build " + juce::String (++build) + "\"/>");
        const auto written = Clock::now();

        if (! testkit::pumpUntil ([&] { return processor.hostedPlugin.get() != running; }, 5000))
            state.SkipWithError ("no reload within 5 s");

        latencies.push_back (millisecondsSince (written));
        testkit::pumpFor ((int) juce::Random::getSystemRandom().nextInt (500)); // builds land at any phase of the timer
    }

    std::sort (latencies.begin(), latencies.end());
    state.counters["min_ms"] = latencies.front();
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
    state.counters["max_ms"] = latencies.back();
}

BENCHMARK (buildWrittenToTargetRunning)->Iterations (20)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MarrowickProcessor::getDataDirectory().deleteRecursively();
    return 0;
}
