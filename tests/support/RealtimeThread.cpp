/*
 * Runs one piece of work at a time on a thread of its own, at real-time priority where the system
 * grants it, while the caller of run() waits. Both sides share one mutex and one condition
 * variable.
 */
#include "RealtimeThread.h"

#include <atomic>
#include <iostream>
#include <pthread.h>
#include <sched.h>

namespace testkit
{
RealtimeThread::RealtimeThread()
{
    thread = std::thread ([this] { loop(); });

    sched_param parameters {};
    parameters.sched_priority = 60;
    realtime = ::pthread_setschedparam (thread.native_handle(), SCHED_FIFO, &parameters) == 0;

    static std::atomic<bool> told { false };

    if (! realtime && ! told.exchange (true))
        std::cout << "[ note     ] blocks run at ordinary priority: this machine grants no real-time priority" << std::endl;
}

RealtimeThread::~RealtimeThread()
{
    {
        const std::lock_guard<std::mutex> scope (lock);
        stopping = true;
    }

    changed.notify_all();
    thread.join();
}

void RealtimeThread::run (const std::function<void()>& work)
{
    std::unique_lock<std::mutex> scope (lock);
    // Only a pointer is kept; the caller's function outlives it because run() waits for `done`.
    pending = &work;
    done = false;
    changed.notify_all();
    changed.wait (scope, [this] { return done; });
}

void RealtimeThread::loop()
{
    std::unique_lock<std::mutex> scope (lock);

    for (;;)
    {
        changed.wait (scope, [this] { return stopping || pending != nullptr; });

        // Pending work is looked at before leaving, so work already handed over still runs when
        // `stopping` is set.
        if (pending == nullptr)
            return;

        // Cleared on taking, or the next wait would run the same work again.
        const auto* work = std::exchange (pending, nullptr);
        scope.unlock();
        (*work)();
        scope.lock();
        done = true;
        changed.notify_all();
    }
}
} // namespace testkit
