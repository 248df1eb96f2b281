#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarn::isolation
{
/** Whether a debugger (any tracer) is attached to process `pid`. A helper stopped at a
    breakpoint answers nothing, and must not be ended as hung for it. */
bool isBeingDebugged (pid_t pid);

/** Whether process `pid` is held stopped by its debugger, at a breakpoint say: nothing sent to
    it is answered until the developer lets it go on. */
bool isStoppedInADebugger (pid_t pid);

/** Follows, on a thread of its own, whether a debugger is attached to process `pid` and holds
    it stopped, looking every `intervalMillis`: those who ask read what it saw last, and so never
    read the system's process tables themselves (the message thread asks on every turn it
    talks to a helper). Any thread. */
class DebuggerWatch
{
public:
    explicit DebuggerWatch (pid_t pid, int intervalMillis = 20);
    ~DebuggerWatch();

    bool isAttached() const noexcept { return attached.load(); }
    bool isHolding() const noexcept { return holding.load(); }

private:
    void watch (pid_t pid, int intervalMillis);

    std::atomic<bool> attached { false }, holding { false };
    std::mutex lock;
    std::condition_variable stopRequested;
    bool stopping = false; // guarded by lock
    std::thread thread;

    DebuggerWatch (const DebuggerWatch&) = delete;
    DebuggerWatch& operator= (const DebuggerWatch&) = delete;
};
} // namespace quarn::isolation
