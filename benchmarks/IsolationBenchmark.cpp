// What running the target in a helper process costs, against running it in the host's: the
// time of a block (median and 99th percentile) at three block sizes, the blocks a real-time
// stream misses while the other core is busy, the time from a build being written to the new
// build running, from a helper's start to its first block, the message thread's longest turns
// while our window opens with the target's editor in it and while a rebuild replaces that
// editor, the message thread's time per tick with 128 slots bound, and the helper's memory and
// its processor time while nothing plays.
//
// MARROWICK_DEADLINE_BLOCKS sets how many 256-sample blocks the deadline run plays in real time
// (default 20,000, about 107 s; 100,000 for the full run).

#include "editor/CreateEditorAndMakeActive.h"
#include "isolated/IsolatedInstance.h"
#include "state/MarrowickSettings.h"
#include "support/MessagePump.h"
#include "support/RunningTarget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 48000.0;
// The buffer must hold every input bus of the build: a stereo input and a stereo sidechain for the
// effect, the sidechain alone for the instrument.
constexpr int hostChannels = quarn::isInstrumentBuild ? 2 : 4;
const juce::String trivialTarget ("<testtarget audio=\"pass\"/>");

/** Makes the processors made meanwhile start with ISOLATE on or off: the benchmark's own
    settings file, beside it, says so. */
struct Isolation
{
    // Each function that needs the setting declares this before its RunningTarget, so the value is
    // written before the processor is made and cleared only after the processor is gone.
    explicit Isolation (bool on) { quarn::hosting::MarrowickSettings::write ("isolate", on ? "1" : "0"); }
    ~Isolation() { quarn::hosting::MarrowickSettings::write ("isolate", {}); }
};

// Takes its own copy, since it sorts. The index is truncated, not interpolated: of 10 values, a
// share of 0.5 gives 4.5 and so the fifth smallest, and 0.9 gives 8.1 and so the ninth. The values
// must not be empty, because size() - 1 would wrap around; callers that may have collected none
// check first.
double percentile (std::vector<double> values, double share)
{
    std::sort (values.begin(), values.end());
    return values[(size_t) ((double) (values.size() - 1) * share)];
}

void blockTimes (bool isolated)
{
    // Each size gets a freshly loaded target, and one that fails to load costs only its own line
    // of the report.
    for (const auto blockLength : { 64, 256, 1024 })
    {
        const Isolation isolation (isolated);
        testkit::RunningTarget running (trivialTarget, sampleRate, blockLength);

        if (! running.isRunning())
        {
            std::printf ("  %4d samples: no target (%s)\n", blockLength, running.processor.getWindowState().failureReason.toRawUTF8());
            continue;
        }

        running.processor.getAudioPath().skipFadeIn();
        juce::AudioBuffer<float> buffer (hostChannels, blockLength);
        buffer.clear();
        juce::MidiBuffer midi;
        std::vector<double> micros;

        // The blocks run back to back, not at the pace of a stream. Of the 20500, the first 500
        // are dropped, so both percentiles come from 20000 times.
        for (int block = 0; block < 20500; ++block)
        {
            const auto start = Clock::now();
            running.processor.processBlock (buffer, midi);
            const auto took = std::chrono::duration<double, std::micro> (Clock::now() - start).count();

            if (block >= 500) // the first blocks fault pages in
                micros.push_back (took);
        }

        std::printf ("  %4d samples: median %7.2f us, p99 %7.2f us\n", blockLength, percentile (micros, 0.5), percentile (micros, 0.99));
    }
}

void deadlineMisses (bool realtimeLoadOnTheOtherCore)
{
    // An unset variable or text that is not a number reads as 0, and so gives the default.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("MARROWICK_DEADLINE_BLOCKS", {}).getIntValue();
    const auto blocks = fromEnvironment > 0 ? fromEnvironment : 20000;
    const Isolation isolation (true);
    testkit::RunningTarget running (trivialTarget, sampleRate, 256);
    // Null when nothing is hosted and also when the target runs in this process; neither has a
    // helper whose misses could be counted.
    auto* isolated = dynamic_cast<quarn::hosting::IsolatedInstance*> (running.processor.hostedInstance());

    if (isolated == nullptr)
        return;

    std::atomic<bool> stop { false };
    std::thread busy ([&]
    {
        // The volatile counter keeps the compiler from removing the empty loop, and stop is looked
        // at once per 1000 steps. Without the load asked for, the thread ends at once.
        while (! stop && realtimeLoadOnTheOtherCore)
            for (volatile int i = 0; i < 1000; i = i + 1) {}
    });

    juce::AudioBuffer<float> buffer (hostChannels, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // 256 samples at 48 kHz last 5333.3 microseconds; the fraction dropped here adds up to under 7
    // ms over 20000 blocks.
    const auto period = std::chrono::microseconds (5333);
    auto next = Clock::now();

    for (int block = 0; block < blocks; ++block)
    {
        running.processor.processBlock (buffer, midi);
        // The deadline advances from the previous deadline, not from the present time, so a late
        // block does not shift the ones after it: sleep_until returns at once until the loop has
        // caught up.
        next += period;
        std::this_thread::sleep_until (next);
    }

    // Must come before the join, which would otherwise wait for ever on the spinning thread.
    stop = true;
    busy.join();
    std::printf ("  %d blocks of 256 samples at 48 kHz%s, the helper %s real-time priority: %d missed\n", blocks,
                 realtimeLoadOnTheOtherCore ? ", the other core busy" : "",
                 isolated->lacksRealtimePriority() ? "without" : "with", isolated->getMissedBlocks());
}

void reloadTimes()
{
    const Isolation isolation (true);
    testkit::RunningTarget running (trivialTarget, sampleRate, 256);
    std::vector<double> millis;

    for (int reload = 0; reload < 10 && running.isRunning(); ++reload)
    {
        auto* before = running.processor.hostedInstance();
        // The number in the text makes each build differ from the one before. Nothing here asks
        // for a reload: the processor has to notice the new build while the message loop is
        // pumped.
        running.bundle.rewriteConfig ("<testtarget audio=\"pass\" text=\"" + juce::String (reload) + "\"/>");
        const auto written = Clock::now();

        // Null is ruled out as well, so a moment with the old target gone and the new one not yet
        // in place does not count as running. After 20 s without a new target the loop ends, and
        // the reloads timed so far are still reported.
        if (! testkit::pumpUntil ([&] { return running.processor.hostedInstance() != before && running.processor.hostedInstance() != nullptr; }, 20000))
            break;

        millis.push_back (std::chrono::duration<double, std::milli> (Clock::now() - written).count());
        testkit::pumpFor (200);
    }

    if (! millis.empty())
        std::printf ("  build written -> new build running: median %.0f ms, p90 %.0f ms over %d reloads\n",
                     percentile (millis, 0.5), percentile (millis, 0.9), (int) millis.size());
}

void helperStarts()
{
    // A load in the helper, from starting it to the target's first block answered in real time.
    const Isolation isolation (true);
    // This already loads the target once; that load is not timed, and each round unloads before
    // its clock starts.
    testkit::RunningTarget running (trivialTarget, sampleRate, 256);
    std::vector<double> loadMillis, firstBlockMillis;
    juce::AudioBuffer<float> buffer (hostChannels, 256);
    juce::MidiBuffer midi;

    for (int start = 0; start < 10; ++start)
    {
        running.processor.unload();
        const auto begun = Clock::now();

        if (! running.processor.load (running.bundle.getBundle(), nullptr, false))
            break;

        loadMillis.push_back (std::chrono::duration<double, std::milli> (Clock::now() - begun).count());
        auto* isolated = dynamic_cast<quarn::hosting::IsolatedInstance*> (running.processor.hostedInstance());

        // Sends blocks until one leaves the count of missed blocks unchanged, which means it was
        // answered. Starting at -1 makes at least one block run. If the count is 0 and the first
        // block is missed, it becomes 1 and the loop goes on; the next block leaves it at 1 and
        // the loop ends.
        for (int missed = -1; isolated != nullptr && missed != isolated->getMissedBlocks();)
        {
            missed = isolated->getMissedBlocks();
            buffer.clear();
            running.processor.processBlock (buffer, midi);
        }

        // Measured from the same start as the load, so this figure includes the load.
        firstBlockMillis.push_back (std::chrono::duration<double, std::milli> (Clock::now() - begun).count());
        testkit::pumpFor (100);
    }

    if (! loadMillis.empty())
        std::printf ("  helper started -> target loaded: median %.0f ms, p90 %.0f ms; -> first block answered: median %.0f ms, p90 %.0f ms\n",
                     percentile (loadMillis, 0.5), percentile (loadMillis, 0.9),
                     percentile (firstBlockMillis, 0.5), percentile (firstBlockMillis, 0.9));
}

bool showsTheTargetsEditor (juce::Component& window)
{
    return window.findChildWithID ("hostedEditor") != nullptr;
}

/** Opens our window as a host does, closes it, and reloads with it open, 20 times: how long
    the opening call held the message thread, the longest turn until the target's editor showed
    and 200 ms after, and the longest turn from a reload's start until the new build's editor
    showed and 200 ms after. */
void editorTurns (bool isolated)
{
    const Isolation isolation (isolated);
    const auto config = [] (int build) { return "<testtarget audio=\"pass\" editorSize=\"500x300\" text=\"" + juce::String (build) + "\"/>"; };
    testkit::RunningTarget running (config (0), sampleRate, 256);
    std::vector<double> opening, afterOpening, reloading;

    for (int round = 1; round <= 20 && running.isRunning(); ++round)
    {
        auto start = Clock::now();
        auto window = quarn::createEditorAndMakeActive (running.processor);
        window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window->setVisible (true);
        opening.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        auto longest = testkit::longestTurnWithin (10000, [&] { return showsTheTargetsEditor (*window); });
        afterOpening.push_back (std::max (longest, testkit::longestTurnWithin (200)));

        auto* before = running.processor.hostedInstance();
        running.bundle.rewriteConfig (config (round));
        start = Clock::now();
        running.processor.reloadInBackground();
        longest = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        longest = std::max (longest, testkit::longestTurnWithin (20000, [&]
        {
            return running.processor.hostedInstance() != before && running.isRunning() && showsTheTargetsEditor (*window);
        }));
        reloading.push_back (std::max (longest, testkit::longestTurnWithin (200)));

        running.processor.editorBeingDeleted (window.get()); // as the framework's wrapper does
        window.reset();
        testkit::pumpFor (100);
    }

    if (reloading.empty())
        return;

    const auto print = [] (const char* what, const std::vector<double>& millis)
    {
        std::printf ("  %s: median %.1f ms, longest %.1f ms\n", what, percentile (millis, 0.5), percentile (millis, 1.0));
    };

    print ("opening our window (the host's call)", opening);
    print ("longest turn until the target's editor shows", afterOpening);
    print ("longest turn of a reload with the window open", reloading);
}

/** The message thread's time while 128 slots are bound and the host plays, as a DAW's three
    threads do: an audio thread playing blocks, the message thread dispatching ours, and a
    worker. For 5 s the slots stay still, for 5 s the host automates every slot on every block,
    and for 5 s more its worker also asks for eight slots' texts (an automation lane's display)
    every 30 ms: each time, the message thread's busy time per tick of ours, and its longest
    turn; and last, with nothing loaded and nothing playing, what the same measure finds of
    the framework's own timers. A text of a target in the host's process is asked on the
    message thread. */
void tickCost (bool isolated)
{
    const Isolation isolation (isolated);
    juce::String config ("<testtarget audio=\"pass\">");

    for (int i = 0; i < 128; ++i)
        config << "<parameter id=\"p" << i << "\" name=\"P" << i << "\" default=\"0.5\"/>";

    testkit::RunningTarget running (config + "</testtarget>", sampleRate, 256);

    if (! running.isRunning())
        return;

    auto& processor = running.processor;
    auto& slots = processor.getParameters();
    std::atomic<bool> automated { false }, textsAsked { false }, stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (hostChannels, 256);
        juce::MidiBuffer midi;

        for (int block = 0; ! stop; ++block)
        {
            if (automated)
                for (int slot = 0; slot < 128; ++slot)
                    slots[slot]->setValue ((float) ((block + slot) % 100) / 100.0f);

            buffer.clear();
            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (5333));
        }
    });

    std::thread worker ([&]
    {
        while (! stop)
        {
            for (int slot = 0; textsAsked && slot < 8; ++slot)
                (void) slots[slot]->getCurrentValueAsText();

            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
    });

    const auto measure = [] (const char* what)
    {
        constexpr int seconds = 5;
        const auto turns = testkit::timeTurnsWithin (seconds * 1000);
        const auto ticks = seconds * 1000.0 / MarrowickProcessor::tickMillis;
        std::printf ("  128 slots %s: %.2f ms of the message thread per tick, longest turn %.2f ms\n", what, turns.total / ticks, turns.longest);
    };

    testkit::pumpFor (1000);
    measure ("still");
    automated = true;
    measure ("automated on every block");
    textsAsked = true;
    measure ("automated, eight texts asked");
    stop = true;
    audio.join();
    worker.join();

    processor.unload();
    testkit::pumpFor (1000);
    measure ("with no target, for comparison");
}

void helperFootprint()
{
    const Isolation isolation (true);
    testkit::RunningTarget running (trivialTarget, sampleRate, 256);
    const auto pid = running.processor.getWindowState().helperPid;

    if (pid <= 0)
        return;

    // Returns what follows the colon on the first line starting with the key, unit included, or an
    // empty string if there is no such line.
    const auto readStatus = [pid] (const char* key)
    {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
            if (line.startsWith (key))
                return line.fromFirstOccurrenceOf (":", false, false).trim();

        return juce::String();
    };

    const auto cpuTicks = [pid]
    {
        // The process name stands in parentheses and may itself contain spaces or parentheses, so
        // the text is split only after the last closing one.
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString()
                                                               .fromLastOccurrenceOf (")", false, false), true);
        return fields[11].getLargeIntValue() + fields[12].getLargeIntValue(); // utime, stime
    };

    // A second for the helper to settle, so that its start is not counted as idle work.
    testkit::pumpFor (1000);
    const auto before = cpuTicks();
    // The 5.0 in the percentage below is this span in seconds; the two must change together.
    testkit::pumpFor (5000);
    const auto ticks = cpuTicks() - before;

    std::printf ("  helper resident memory: %s\n", readStatus ("VmRSS").toRawUTF8());
    std::printf ("  helper processor time while nothing plays: %.2f%% of one core\n",
                 100.0 * (double) ticks / (double) ::sysconf (_SC_CLK_TCK) / 5.0);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    std::printf ("Block time, the target in the host's process:\n");
    blockTimes (false);
    std::printf ("Block time, the target in a helper process:\n");
    blockTimes (true);
    std::printf ("Deadlines:\n");
    deadlineMisses (true);
    std::printf ("Reloads:\n");
    reloadTimes();
    helperStarts();
    std::printf ("Message thread, our window open, the target in the host's process:\n");
    editorTurns (false);
    std::printf ("Message thread, our window open, the target in a helper process:\n");
    editorTurns (true);
    std::printf ("Ticks, the target in the host's process:\n");
    tickCost (false);
    std::printf ("Ticks, the target in a helper process:\n");
    tickCost (true);
    std::printf ("The helper:\n");
    helperFootprint();
    return 0;
}
