#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testkit
{
/** A thread that runs what it is given as a host's audio thread runs blocks: with real-time
    priority (SCHED_FIFO) where the machine grants it, as it does a user with an rtprio limit or
    root, and so without the timer slack of an ordinary thread, which stretches every wait. Where
    it is refused, the thread runs at ordinary priority, and says so once on the test's output.

    run() hands it one piece of work and waits until it is done; one caller at a time. */
class RealtimeThread
{
public:
    RealtimeThread();
    ~RealtimeThread();

    /** Runs `work` on the thread and returns once it has. */
    void run (const std::function<void()>& work);

    /** Whether the thread got real-time priority. */
    bool isRealtime() const noexcept { return realtime; }

private:
    void loop();

    std::mutex lock;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr; // guarded by lock
    bool done = false, stopping = false;            // guarded by lock
    bool realtime = false;
    std::thread thread;

    RealtimeThread (const RealtimeThread&) = delete;
    RealtimeThread& operator= (const RealtimeThread&) = delete;
};
} // namespace testkit
