#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quarn::isolation
{
/** A helper process we started and watch: the target runs in it, so that a build that crashes
    or hangs takes down only the helper, never the host.

    The helper gets only what it is handed: the descriptors listed when starting it, as 3, 4,
    ... in that order, stdin from /dev/null, and the host's stdout and stderr. No other
    descriptor of the host reaches it, whether or not it was opened close-on-exec. Its
    environment is the host's, plus the host's pid in `parentPidVariable` (see ParentTie.h)
    for tieToParent().

    A small thread of its own starts the helper, waits for it to end, reaps it, and then calls
    the end callback once, on that thread. Nothing polls, and only this pid is ever waited for,
    so children the host started itself are left alone. The host must leave SIGCHLD at its
    default disposition and must not reap children it did not start (waitpid (-1, ...)): the
    status of a helper reaped by someone else is lost (see unknownWaitStatus).

    All member functions are thread-safe. Destroying it ends the helper (see end()). */
class HelperProcess
{
public:
    /** Called once, on the watching thread, when the helper has ended and been reaped, with
        the status waitpid() gave for it (see ProcessEnd.h). It may call this object's
        functions, and may even destroy it. Never called for a helper that failed to start.
        The watching thread has every signal blocked, so that the host's handlers never run
        on it; keep the callback short, as you would on any thread that is not yours. */
    using EndCallback = std::function<void (int waitStatus)>;

    /** What to start. */
    struct Command
    {
        /** Path of the executable; not looked up in PATH. */
        std::string executable;

        /** Its arguments, after argv[0], which is the executable's path. */
        std::vector<std::string> arguments;

        /** Descriptors of ours the helper receives, as 3, 4, ... in this order. They stay
            open here; the caller closes its copies when it likes. */
        std::vector<int> descriptors;
    };

    /** Either a running helper, or why none could be started. */
    struct StartResult
    {
        std::unique_ptr<HelperProcess> process;
        std::string error;
    };

    /** The status reported for a helper whose end we learnt of but whose status was taken by
        someone else (the host reaped it, or ignores SIGCHLD). describeProcessEnd() shows it
        as "Ended with status 65535"; it is neither an exit nor a signal. */
    static constexpr int unknownWaitStatus = 0xffff;

    /** How long the destructor lets a helper end on SIGTERM before killing it. */
    static constexpr std::chrono::milliseconds defaultEndTimeout { 2000 };

    /** Starts `command`. Any thread may call it; it returns once the helper is running its
        executable, or has failed to. A failure (file missing or not executable, a descriptor
        not open, no processes left, ...) returns no process and the reason in words, such as
        "Could not run /path/helper: No such file or directory"; no process is left behind.

        `onEnd` may be empty. */
    static StartResult start (const Command& command, EndCallback onEnd);

    /** Ends the helper as end (defaultEndTimeout) does, and waits for the watching thread. */
    ~HelperProcess();

    HelperProcess (const HelperProcess&) = delete;
    HelperProcess& operator= (const HelperProcess&) = delete;

    //==============================================================================
    /** The helper's pid. It stays ours until the helper has ended (hasEnded()); after that
        the number may belong to another process, so do not signal it yourself. */
    pid_t getPid() const noexcept { return pid; }

    /** Whether the helper has ended and been reaped. */
    bool hasEnded() const;

    /** How the helper ended, once it has. */
    std::optional<int> getWaitStatus() const;

    /** Waits at most `timeout` for the helper to end; true if it has. */
    bool waitForEnd (std::chrono::milliseconds timeout) const;

    /** Asks the helper to end (SIGTERM), kills it (SIGKILL) if it is still there after
        `timeout`, and returns once it is gone and reaped, with its status. Returns at once if
        it had already ended. Past the timeout it waits only for the kernel to carry out the
        kill, which a process cannot refuse.

        Called from the end callback, it returns the status at once. */
    int end (std::chrono::milliseconds timeout);

    //==============================================================================
    /** Lets start() make one while keeping construction to start(). */
    class ConstructionKey
    {
        friend class HelperProcess;
        ConstructionKey() {}
    };

    HelperProcess (ConstructionKey, EndCallback onEnd);

private:
    struct Launch;

    void watch (std::unique_ptr<Launch> launch);
    void sendSignal (int signalNumber);

    EndCallback onEnd;
    pid_t pid = -1;

    mutable std::mutex lock;
    mutable std::condition_variable endedCondition;
    std::optional<int> waitStatus;

    std::thread watcher;
};
} // namespace quarn::isolation
