/*
 * Tells from /proc/<pid>/status whether a process is traced and whether it is stopped as well. The
 * two free functions read that file on each call. DebuggerWatch reads it on its own thread at
 * intervals and publishes the result in two atomics, so its getters do no file access.
 */
#include "Debugger.h"

#include <fstream>
#include <string>

namespace quarn::isolation
{
namespace
{
    /** What /proc says of the thread-group leader: a debugger attaches to every thread, and
        stops them all at a breakpoint, the leader too. */
    struct TraceStatus
    {
        bool traced = false;
        bool stopped = false;
    };

    TraceStatus traceStatusOf (pid_t pid)
    {
        TraceStatus result;

        if (pid <= 0)
            return result;

        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        const std::string tracerField ("TracerPid:"), stateField ("State:");

        // A status file that cannot be opened, as when the process is gone, gives no lines, and
        // both flags stay false.
        for (std::string line; std::getline (status, line);)
        {
            // The search for the state starts after "State:", whose own t's would match: "t
            // (tracing stop)" counts as stopped, "S (sleeping)" does not.
            if (line.rfind (tracerField, 0) == 0)
                result.traced = std::stol (line.substr (tracerField.size())) != 0;
            else if (line.rfind (stateField, 0) == 0)
                result.stopped = line.find_first_of ("tT", stateField.size()) != std::string::npos;
        }

        return result;
    }
} // namespace

bool isBeingDebugged (pid_t pid)
{
    return traceStatusOf (pid).traced;
}

bool isStoppedInADebugger (pid_t pid)
{
    const auto status = traceStatusOf (pid);
    return status.traced && status.stopped;
}

//==============================================================================
DebuggerWatch::DebuggerWatch (pid_t pid, int intervalMillis)
{
    thread = std::thread ([this, pid, intervalMillis] { watch (pid, intervalMillis); });
}

DebuggerWatch::~DebuggerWatch()
{
    {
        const std::lock_guard<std::mutex> scope (lock);
        stopping = true;
    }

    stopRequested.notify_one();
    thread.join();
}

void DebuggerWatch::watch (pid_t pid, int intervalMillis)
{
    // Held while looking and released only in wait_for, so `stopping` cannot be set unnoticed
    // between the check and the wait. The first look comes before any wait.
    std::unique_lock<std::mutex> scope (lock);

    do
    {
        const auto status = traceStatusOf (pid);
        attached = status.traced;
        holding = status.traced && status.stopped;
    }
    while (! stopRequested.wait_for (scope, std::chrono::milliseconds (intervalMillis), [this] { return stopping; }));
}
} // namespace quarn::isolation
