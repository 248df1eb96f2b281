// What starting and ending a helper process costs the host, with the threads a DAW has: an
// audio thread at real-time priority (where the system grants it) touching 2 MB every 1.33 ms,
// as a block of a few plug-ins does, a worker thread touching memory of its own now and then,
// and the UI thread (this one) that starts and ends helpers.
//
//  - The worst audio block around a helper start, with 0.5 and 2 GB of the process touched:
//    starting by fork() (the whole process's page tables copied under its memory lock, then a
//    fault on each first write) against HelperProcess::start (posix_spawn: nothing copied).
//  - How long ending an isolated target takes on the UI thread while gdb holds its helper
//    stopped (an unload, and the instance destroyed): it must not wait for the helper at all.
//
// MARROWICK_STARTS sets how many starts each figure takes the worst of (default 20).

#include "isolation/HelperProcess.h"
#include "support/Gdb.h"
#include "support/MessagePump.h"
#include "support/RunningTarget.h"
#include "state/MarrowickSettings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto blockPeriod = std::chrono::microseconds (1333); // 64 samples at 48 kHz
constexpr size_t blockBytes = 2 << 20;
constexpr size_t page = 4096;

/** Memory of the process's own, every page of it written once, as a host's sessions and
    samples fill it. */
struct TouchedMemory
{
    explicit TouchedMemory (size_t bytesToTouch) : bytes (bytesToTouch)
    {
        data = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (data == MAP_FAILED)
        {
            data = nullptr;
            return;
        }

        // In pages of 4 kB, as a host's heap is: huge pages would leave fork() few entries to copy.
        ::madvise (data, bytes, MADV_NOHUGEPAGE);

        for (size_t offset = 0; offset < bytes; offset += page)
            static_cast<char*> (data)[offset] = 1;
    }

    ~TouchedMemory()
    {
        if (data != nullptr)
            ::munmap (data, bytes);
    }

    TouchedMemory (const TouchedMemory&) = delete;
    TouchedMemory& operator= (const TouchedMemory&) = delete;

    const size_t bytes;
    void* data = nullptr;
};

/** The audio thread: every period it writes its 2 MB block and records how long after the
    period's start it was done. A block that takes longer than its period is one a host drops. */
class AudioThread
{
public:
    AudioThread()
        : block (blockBytes, 0)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    bool isRealtime() const noexcept { return realtime.load(); }

    /** The longest block done while `work` ran, and for 100 ms after (the faults come after). */
    double worstBlockAround (const std::function<void()>& work)
    {
        worst = 0.0;
        measuring = true;
        work();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        measuring = false;
        return worst.load();
    }

private:
    void run()
    {
        sched_param parameters {};
        parameters.sched_priority = 80;
        realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &parameters) == 0;

        auto next = Clock::now();

        while (! stop)
        {
            next += blockPeriod;
            std::this_thread::sleep_until (next);
            const auto start = next; // when this block was due

            for (size_t offset = 0; offset < block.size(); offset += 64)
                block[offset] = static_cast<char> (block[offset] + 1);

            const auto took = Milliseconds (Clock::now() - start).count();

            if (measuring && took > worst)
                worst = took;

            // A stall shows once: the periods it cost are skipped, not made up for.
            if (Clock::now() > next + blockPeriod)
                next = Clock::now();
        }
    }

    std::vector<char> block;
    std::atomic<bool> stop { false }, measuring { false }, realtime { false };
    std::atomic<double> worst { 0.0 };
    std::thread thread;
};

/** A worker thread of the host's, touching memory of its own now and then. */
class WorkerThread
{
public:
    WorkerThread() : memory (16 << 20, 0)
    {
        thread = std::thread ([this] {
            while (! stop)
            {
                for (size_t offset = 0; offset < memory.size(); offset += page)
                    memory[offset] = static_cast<char> (memory[offset] + 1);

                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
    }

    ~WorkerThread()
    {
        stop = true;
        thread.join();
    }

private:
    std::vector<char> memory;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** The way helpers were started before: fork() from a thread of the host, then exec. */
void startByFork()
{
    const auto child = ::fork();

    if (child == 0)
    {
        ::execl ("/bin/true", "true", static_cast<char*> (nullptr));
        ::_exit (127);
    }

    if (child > 0)
        ::waitpid (child, nullptr, 0);
}

void startBySpawn()
{
    auto started = quarn::isolation::HelperProcess::start ({ "/bin/true", {}, {} }, {});

    if (started.process != nullptr)
        started.process->waitForEnd (std::chrono::seconds (5));
}

int startsToMeasure()
{
    const auto* text = std::getenv ("MARROWICK_STARTS");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 20;
}

void worstBlocksAroundStarts()
{
    AudioThread audio;
    WorkerThread worker;
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    std::printf ("The worst audio block (2 MB written every 1.33 ms, %s real-time priority) around a helper start, worst of %d:\n",
                 audio.isRealtime() ? "with" : "without", startsToMeasure());

    for (const auto gigabytes : { 0.5, 2.0 })
    {
        const TouchedMemory touched ((size_t) (gigabytes * (1 << 30)));

        if (touched.data == nullptr)
        {
            std::printf ("  %.1f GB touched: could not map it\n", gigabytes);
            continue;
        }

        const auto worstOf = [&] (const std::function<void()>& start) {
            double worst = 0.0;

            for (int i = 0; i < startsToMeasure(); ++i)
                worst = std::max (worst, audio.worstBlockAround (start));

            return worst;
        };

        const auto idle = worstOf ([] {});
        const auto forked = worstOf (startByFork);
        const auto spawned = worstOf (startBySpawn);
        std::printf ("  %.1f GB touched: no start %6.2f ms, fork() %6.2f ms, HelperProcess (posix_spawn) %6.2f ms\n",
                     gigabytes, idle, forked, spawned);
    }
}

//==============================================================================
/** Makes the processors made meanwhile start with ISOLATE on. */
struct Isolated
{
    Isolated() { quarn::hosting::MarrowickSettings::write ("isolate", "1"); }
    ~Isolated() { quarn::hosting::MarrowickSettings::write ("isolate", {}); }
};

void endingWithADebuggerHoldingTheHelper()
{
    if (const auto why = testkit::Gdb::whyUnavailable(); ! why.empty())
    {
        std::printf ("Ending a target that gdb holds: not measured, %s\n", why.c_str());
        return;
    }

    std::printf ("Ending a target whose helper gdb holds stopped, on the UI thread:\n");
    const Isolated isolated;

    for (const auto* how : { "unload", "instance destroyed" })
    {
        auto running = std::make_unique<testkit::RunningTarget> ("<testtarget audio=\"pass\"/>");
        const auto pid = running->processor.getWindowState().helperPid;

        if (! running->isRunning() || pid <= 0)
        {
            std::printf ("  %s: no helper (%s)\n", how, running->processor.getWindowState().failureReason.toRawUTF8());
            continue;
        }

        testkit::Gdb gdb (pid);

        if (! gdb.isAttached())
        {
            std::printf ("  %s: gdb could not attach\n", how);
            continue;
        }

        const auto start = Clock::now();

        if (std::strcmp (how, "unload") == 0)
            running->processor.unload();
        else
            running.reset();

        const auto took = Milliseconds (Clock::now() - start).count();
        std::printf ("  %s: returned in %.3f ms, the helper %s\n", how, took,
                     testkit::isHeldByATracer (pid) ? "still held by gdb" : "already gone");
        gdb.letGo();
        testkit::pumpUntil ([&] { return testkit::hasProcessEnded (pid); }, 10000);
    }
}
} // namespace

int main()
{
    worstBlocksAroundStarts();

    const juce::ScopedJuceInitialiser_GUI framework;
    endingWithADebuggerHoldingTheHelper();
    return 0;
}
