// What a load costs and where the time goes: fingerprinting and copying a bundle against the
// plain file-system work they stand on, the phases of a load, how long the audio thread is
// held off by a swap, a load of a bundle with a 100 MB binary, how long a host thread waits in
// its calls meanwhile, how long the message thread is busy at a time when a rebuild is copied
// on another thread, memory and mappings over hundreds of reloads, and the time from a build
// being written to the new target running through the real timer. Figures come from the
// effect build; loading is the same code in both.

#include "editor/CreateEditorAndMakeActive.h"
#include "state/MarrowickSettings.h"
#include "bundles/Fingerprint.h"
#include "hosting/HostedModules.h"
#include "hosting/TargetHost.h"
#include "support/RunningTarget.h"
#include "bundles/PrivateCopy.h"
#include "support/MessagePump.h"
#include "support/ModuleClosing.h"
#include "support/ResidentMemory.h"
#include "support/UniqueSymbols.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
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

    compareInTurns (state, "fingerprint_ms", [&] { benchmark::DoNotOptimize (quarn::hosting::fingerprintOf (bundle)); },
                           "walk_ms", [&] { benchmark::DoNotOptimize (plainWalk (bundle)); });
}

// The largest case stays under the most entries a bundle may hold (BundleWalk::maxEntries),
// beyond which the fingerprint stops walking.
BENCHMARK (fingerprintAgainstPlainWalk)->Arg (10)->Arg (1000)->Arg (9000)->Unit (benchmark::kMillisecond);

// What watching a bundle of `extraFiles` files costs the message thread while the build holds
// still: the longest turn of its loop over 3 s of the processor's own timers (the fingerprint
// used to be walked there twice a second), and how often the bundle is walked meanwhile.
void watchingAStillBundle (benchmark::State& state)
{
    const BundleWithFiles files ((int) state.range (0));
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (files.bundle.getBundle(), nullptr, false);
    testkit::pumpFor (1000); // the watch follows the target

    for (auto _ : state)
    {
        const auto walks = processor.getTargetHost().getBundleWatch().getWalks();
        state.counters["longest_turn_ms"] = testkit::longestTurnWithin (3000);
        state.counters["walks_per_s"] = (processor.getTargetHost().getBundleWatch().getWalks() - walks) / 3.0;
    }
}

BENCHMARK (watchingAStillBundle)->Arg (10)->Arg (9000)->Iterations (1)->Unit (benchmark::kMillisecond);

void copyAgainstPlainCopy (benchmark::State& state)
{
    const BundleWithFiles files ((int) state.range (0));
    const auto bundle = files.bundle.getBundle();
    const testkit::TemporaryFolder target;

    // Both copies are removed the same way, outside the comparison's interest.
    compareInTurns (state, "copy_ms", [&]
    {
        const auto copy = quarn::hosting::makePrivateCopy (bundle, target.getFolder()).copy;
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
    explicit HoldOffWatch (const quarn::hosting::AudioPath& pathToWatch) : path (pathToWatch)
    {
        thread = std::thread ([this]
        {
            while (! stop)
            {
                const auto start = Clock::now();
                bool busy = false;

                while (path.isHeldOff())
                    busy = true;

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
    const quarn::hosting::AudioPath& path;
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
    const auto hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");

    double copy = 0, scan = 0, create = 0, prepare = 0, load = 0;
    std::vector<double> holdOffs;
    juce::VST3PluginFormat format; // the phases alone, through the same hosting the processor uses

    for (auto _ : state)
    {
        // The phases one by one, as load() runs them.
        auto start = Clock::now();
        auto copied = quarn::hosting::makePrivateCopy (bundle.getBundle(), hotreload).copy;
        copy += millisecondsSince (start);

        start = Clock::now();
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, copied.getFullPathName());
        scan += millisecondsSince (start);

        start = Clock::now();
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
        create += millisecondsSince (start);

        start = Clock::now();
        instance->prepareToPlay (48000.0, 256);
        prepare += millisecondsSince (start);
        instance.reset();
        quarn::hosting::discardCopy (copied); // closed as the processor closes its own, not left mapped

        // And the whole of it, with the audio lock watched.
        HoldOffWatch watch (processor.getAudioPath());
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

/** Pads the test plug-in's binary to `megabytes` (100 MB: as a large debug build is). Bytes
    past an ELF file's end are never mapped: the binary still loads. */
void growTo (const testkit::TestBundle& bundle, int megabytes = 100)
{
    constexpr juce::int64 megabyte = 1024 * 1024;
    juce::FileOutputStream out (bundle.getBinary()); // appends
    const juce::HeapBlock<char> zeros ((size_t) megabyte, true);

    for (auto size = bundle.getBinary().getSize(); size < megabytes * megabyte; size += megabyte)
        out.write (zeros, (size_t) megabyte);
}

void loadWithAHundredMegabyteBinary (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(), "<testtarget/>", "Heavy");
    growTo (bundle);

    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    double busy = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        processor.load (bundle.getBundle(), nullptr, false);
        busy += millisecondsSince (start);

        if (processor.hostedInstance() == nullptr)
            state.SkipWithError (processor.getWindowState().statusText.toRawUTF8());
    }

    state.counters["binary_mb"] = (double) bundle.getBinary().getSize() / (1024.0 * 1024.0);
    state.counters["message_thread_busy_ms"] = busy / (double) state.iterations();
}

BENCHMARK (loadWithAHundredMegabyteBinary)->Iterations (5)->Unit (benchmark::kMillisecond);

// A rebuild as the watcher and RELOAD load it: the message thread checks the build (first
// turn), the copy is made on another thread, and the load takes its steps in later turns (the
// check of the copy, the scan, the creation, the prepare, the state and the swap; with a target
// in a helper, each sends its request and the answer wakes the next). The copy's time is not the
// message thread's. Every turn of the message loop from the reload's start until the new target
// runs is timed, whatever runs in it (the load, the tick, the window's events), and with our
// window open (second argument 1, needs a display) every turn for 200 ms after the swap too.
// The third argument is how long the target's constructor takes, which a target in our process
// takes in one turn; the fourth, 1, runs the target in a helper process (ISOLATE on).
void messageThreadTurnsPerRebuild (benchmark::State& state)
{
    quarn::hosting::MarrowickSettings::write ("isolate", state.range (3) != 0 ? "1" : "0");

    const auto config = [constructorMs = state.range (2)] (int build)
    {
        return "<testtarget editorSize=\"400x300\" constructorMs=\"" + juce::String (constructorMs)
             + "\" text=\"build " + juce::String (build) + "\"/>";
    };

    testkit::TemporaryFolder folder;
    testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(), config (0), "Rebuilt");
    growTo (bundle, (int) state.range (0));

    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (bundle.getBundle(), nullptr, false);
    testkit::pumpUntil ([&] { return ! processor.isLoadUnderWay(); }, 20000);
    std::unique_ptr<juce::AudioProcessorEditor> window;

    if (state.range (1) != 0)
    {
        window = quarn::createEditorAndMakeActive (processor);
        window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window->setVisible (true);
        testkit::pumpFor (500);
    }

    std::vector<double> longestTurns;
    double check = 0.0, load = 0.0, longestWindowTurn = 0.0;
    int build = 0;

    for (auto _ : state)
    {
        bundle.rewriteConfig (config (++build));

        const auto start = Clock::now();
        processor.reloadInBackground();
        const auto checkMillis = millisecondsSince (start);
        check += checkMillis;

        auto longest = std::max (checkMillis, testkit::longestTurnWithin (30000, [&] { return ! processor.isLoadUnderWay(); }));
        load += millisecondsSince (start);

        if (processor.isLoadUnderWay() || processor.hostedInstance() == nullptr)
        {
            state.SkipWithError (processor.getWindowState().statusText.toRawUTF8());
            break;
        }

        if (window != nullptr)
        {
            const auto windowTurn = testkit::longestTurnWithin (200);
            longestWindowTurn = std::max (longestWindowTurn, windowTurn);
            longest = std::max (longest, windowTurn);

            if (window->findChildWithID ("hostedEditor") == nullptr)
                state.SkipWithError ("the new target's editor is not in the window");
        }

        longestTurns.push_back (longest);
    }

    const auto runs = (double) state.iterations();
    std::sort (longestTurns.begin(), longestTurns.end());
    state.counters["binary_mb"] = (double) bundle.getBinary().getSize() / (1024.0 * 1024.0);
    state.counters["constructor_ms"] = (double) state.range (2);
    state.counters["check_turn_ms"] = check / runs;
    state.counters["load_ms"] = load / runs;

    if (! longestTurns.empty())
    {
        state.counters["longest_turn_median_ms"] = longestTurns[longestTurns.size() / 2];
        state.counters["longest_turn_worst_ms"] = longestTurns.back();
    }

    state.counters["window_open"] = window != nullptr ? 1.0 : 0.0;
    state.counters["longest_window_turn_ms"] = longestWindowTurn;
    state.counters["isolated"] = (double) state.range (3);

    if (window != nullptr)
        processor.editorBeingDeleted (window.get()); // as the framework's wrapper does

    quarn::hosting::MarrowickSettings::write ("isolate", {});
}

BENCHMARK (messageThreadTurnsPerRebuild)
    ->Args ({ 10, 0, 0, 0 })
    ->Args ({ 100, 0, 0, 0 })
    ->Args ({ 100, 0, 50, 0 })
    ->Args ({ 100, 1, 0, 0 })
    ->Args ({ 10, 1, 0, 1 })
    ->Args ({ 10, 1, 50, 1 })
    ->Iterations (10)
    ->Unit (benchmark::kMillisecond);

// A host thread's calls while the message thread is busy with a reload of a 100 MB build and
// dispatches nothing, as when the host's UI thread waits for that host thread: the longest each
// one waited. Destruction is of a second instance, hosting a small target.
void hostThreadWaitsDuringAHundredMegabyteReload (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    const testkit::TestBundle heavy (testkit::BuiltTarget::effect, folder.getFolder(), configWithParameters (2), "Heavy");
    const testkit::TestBundle small (testkit::BuiltTarget::effect, folder.getFolder(), configWithParameters (2), "Small");
    growTo (heavy);

    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (heavy.getBundle(), nullptr, false);
    auto& slot = processor.getSlot (0);
    std::map<std::string, double> longest;
    double reloadBusy = 0.0;

    std::mutex longestLock;
    const auto timed = [&] (const char* name, const std::function<void()>& call)
    {
        const auto start = Clock::now();
        call();
        const auto millis = millisecondsSince (start);
        const std::lock_guard<std::mutex> scope (longestLock);
        longest[name] = std::max (longest[name], millis);
    };

    for (auto _ : state)
    {
        auto other = std::make_unique<MarrowickProcessor>();
        other->load (small.getBundle(), nullptr, false);
        std::atomic<bool> reloading { false }, reloaded { false };
        std::atomic<int> finishedHosts { 0 };

        // Each call on a host thread of its own, starting as the reload starts.
        const auto repeat = [&] (const char* name, std::function<void()> call)
        {
            return std::thread ([&, name, call]
            {
                while (! reloading)
                    std::this_thread::yield();

                do
                    timed (name, call);
                while (! reloaded);

                ++finishedHosts;
            });
        };

        std::vector<std::thread> hosts;
        hosts.push_back (repeat ("save_ms", [&] { juce::MemoryBlock chunk; processor.getStateInformation (chunk); }));
        hosts.push_back (repeat ("prepare_ms", [&] { processor.prepareToPlay (48000.0, 256); }));
        hosts.push_back (repeat ("text_ms", [&] { benchmark::DoNotOptimize (slot.getText (0.5f, 100)); }));
        hosts.push_back (repeat ("value_for_text_ms", [&] { benchmark::DoNotOptimize (slot.getValueForText ("0.5")); }));
        hosts.push_back (std::thread ([&] {
            while (! reloading)
                std::this_thread::yield();

            timed ("destroy_ms", [&] { other.reset(); });
            ++finishedHosts;
        }));

        reloading = true;
        const auto start = Clock::now();
        processor.reload();
        reloadBusy = std::max (reloadBusy, millisecondsSince (start));
        reloaded = true;

        // The message thread dispatches again, as a host's UI thread does once it is free.
        testkit::pumpUntil ([&] { return finishedHosts == (int) hosts.size(); }, 10000);

        for (auto& host : hosts)
            host.join();

        testkit::pumpFor (50); // what the host threads left to the message thread happens now
    }

    for (const auto& [name, millis] : longest)
        state.counters["longest_" + name] = millis;

    state.counters["message_thread_busy_ms"] = reloadBusy;
}

BENCHMARK (hostThreadWaitsDuringAHundredMegabyteReload)->Iterations (5)->Unit (benchmark::kMillisecond);

// What reading the target's state costs the message thread, which keeps it for saves that cannot
// reach the target: the framework's hosting asks the target for its state and wraps it for the
// host. The argument is the size of the target's own state, in megabytes.
void targetStateRead (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(),
                                      "<testtarget stateBytes=\"" + juce::String (state.range (0) * 1024 * 1024) + "\"/>", "Stateful");
    MarrowickProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.load (bundle.getBundle(), nullptr, false);

    if (processor.hostedInstance() == nullptr)
        state.SkipWithError (processor.getWindowState().statusText.toRawUTF8());

    std::size_t bytes = 0;

    for (auto _ : state)
    {
        juce::MemoryBlock read;
        processor.hostedInstance()->getStateInformation (read);
        bytes = read.getSize();
    }

    state.counters["state_mb"] = (double) bytes / (1024.0 * 1024.0);
}

BENCHMARK (targetStateRead)->Arg (0)->Arg (10)->Iterations (10)->Unit (benchmark::kMillisecond);

int reloadsRequested()
{
    const auto requested = juce::SystemStats::getEnvironmentVariable ("MARROWICK_RELOADS", "200").getIntValue();
    return juce::jmax (20, requested);
}

/** A DAW's audio thread, started as DAWs start theirs (pthread_create, to give it a priority of
    its own): it plays a block every few milliseconds until it goes. */
class AudioThread
{
public:
    explicit AudioThread (MarrowickProcessor& processorToPlay) : processor (processorToPlay)
    {
        running = ::pthread_create (&thread, nullptr, &play, this) == 0;
    }

    ~AudioThread()
    {
        stop = true;

        if (running)
            ::pthread_join (thread, nullptr);
    }

    int blocksPlayed() const noexcept { return blocks.load(); }

private:
    static void* play (void* self)
    {
        auto& audio = *static_cast<AudioThread*> (self);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (! audio.stop)
        {
            buffer.clear();
            audio.processor.processBlock (buffer, midi);
            ++audio.blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (5333));
        }

        return nullptr;
    }

    MarrowickProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    pthread_t thread {};
    bool running = false;
};

/** A DAW's worker, which saves the project now and then: a thread of a pool that is started
    afresh for the work it is handed, here once after each load, and lives through the next. */
class SavingWorker
{
public:
    explicit SavingWorker (MarrowickProcessor& processor)
        : thread ([this, &processor]
          {
              while (! stop)
              {
                  juce::MemoryBlock chunk;
                  processor.getStateInformation (chunk);
                  std::this_thread::sleep_for (std::chrono::milliseconds (20));
              }
          })
    {
    }

    ~SavingWorker()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

// A day of rebuilds in one session, with the threads a DAW has: its UI thread (here the main
// thread) loads each rebuild as the watcher and RELOAD do (copied on a thread of its own, then
// opened one step per turn of its message loop), the audio thread plays from the first load on,
// and a worker started after each load saves while the next reload runs. Each reload closes the
// module of the copy it replaces, on a thread of ours, and deletes that copy, so resident memory
// stays flat once the framework's one-off allocations are made (the first ten reloads, which
// are shown apart), only the running copy stays mapped, and the hotreload folder holds only
// copies in use. 200 reloads; MARROWICK_RELOADS=1000 (or more) on request. The test target runs
// a thread and a timer of its own, which its module's exit must end: a module whose thread
// outlived its exit stays mapped, and is counted among the mapped copies and apart.
void memoryOverADayOfReloads (benchmark::State& state)
{
    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::BuiltTarget::effect, folder.getFolder(),
                                      "<testtarget busyInBackground=\"true\"/>", "Growing");
    const auto hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    const auto reloads = (int) state.range (0);
    constexpr int settling = 10;

    for (auto _ : state)
    {
        MarrowickProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        processor.load (bundle.getBundle(), nullptr, false);

        const AudioThread audio (processor);
        auto worker = std::make_unique<SavingWorker> (processor);
        const auto atStart = testkit::residentMegabytes();
        auto settled = atStart;
        int mostMapped = 0, failed = 0;

        for (int i = 0; i < reloads; ++i)
        {
            if (i == settling)
                settled = testkit::residentMegabytes();

            auto* running = processor.hostedInstance();
            processor.reloadInBackground();

            if (! testkit::pumpUntil ([&] { return ! processor.isLoadUnderWay(); }, 20000) || processor.hostedInstance() == running)
                ++failed;

            worker = std::make_unique<SavingWorker> (processor); // the last one goes only now
            mostMapped = std::max (mostMapped, testkit::mappedCopies (hotreload));
        }

        worker.reset();

        if (! testkit::waitForModulesToClose())
            state.SkipWithError ("the closing of a module never ended");

        if (processor.hostedInstance() == nullptr || failed > 0)
            state.SkipWithError (processor.getWindowState().statusText.toRawUTF8());

        const auto atEnd = testkit::residentMegabytes();
        state.counters["resident_growth_mb_over_first_reloads"] = settled - atStart;
        state.counters["resident_growth_mb_per_reload"] = (atEnd - settled) / (double) (reloads - settling);
        state.counters["copies_mapped_at_end"] = testkit::mappedCopies (hotreload);
        state.counters["copies_mapped_at_most"] = mostMapped;
        state.counters["copies_kept_for_their_threads"] = (double) juce::hostedModulesLeftMapped().size();
        state.counters["copies_on_disk_at_end"] = (double) hotreload.getNumberOfChildFiles (juce::File::findDirectories);
        state.counters["audio_blocks"] = audio.blocksPlayed();
    }

    state.counters["reloads"] = reloads;
    state.counters["binary_mb"] = (double) bundle.getBinary().getSize() / (1024.0 * 1024.0);
}

BENCHMARK (memoryOverADayOfReloads)->Arg (reloadsRequested())->Iterations (1)->Unit (benchmark::kMillisecond);

/** Makes the processors made meanwhile start with ISOLATE on or off, as the settings file
    beside the benchmark says. */
struct Isolation
{
    explicit Isolation (bool on) { quarn::hosting::MarrowickSettings::write ("isolate", on ? "1" : "0"); }
    ~Isolation() { quarn::hosting::MarrowickSettings::write ("isolate", {}); }
};

// From the moment a build's last file is written to the new target running, through the
// processor's own timers and the message loop: 0 with the target in the host's process, 1 in a
// helper process.
void buildWrittenToTargetRunning (benchmark::State& state)
{
    const Isolation isolation (state.range (0) != 0);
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
        auto* running = processor.hostedInstance();
        bundle.rewriteConfig ("<testtarget text=\"build " + juce::String (++build) + "\"/>");
        const auto written = Clock::now();

        if (! testkit::pumpUntil ([&] { return processor.hostedInstance() != running && processor.hostedInstance() != nullptr; }, 5000))
            state.SkipWithError ("no reload within 5 s");

        latencies.push_back (millisecondsSince (written));
        testkit::pumpFor ((int) juce::Random::getSystemRandom().nextInt (500)); // builds land at any phase of the timer
    }

    state.counters["walks_per_rebuild"] = processor.getTargetHost().getBundleWatch().getWalks() / (double) latencies.size();
    state.counters["polling"] = processor.getTargetHost().getBundleWatch().latest().polling ? 1 : 0;
    std::sort (latencies.begin(), latencies.end());
    state.counters["min_ms"] = latencies.front();
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
    state.counters["max_ms"] = latencies.back();
}

BENCHMARK (buildWrittenToTargetRunning)->ArgName ("isolated")->Arg (0)->Arg (1)->Iterations (30)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    testkit::anchorUniqueSymbols();
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quarn::hosting::MarrowickSettings::getDataDirectory().deleteRecursively();
    return 0;
}
