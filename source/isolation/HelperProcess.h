#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarn::isolation
{
/** A helper process we started and watch: the target runs in it, so that a build that crashes
    or hangs takes down only the helper, never the host.

    The helper is started with posix_spawn(), which copies nothing of the host (no page tables,
    so the host's audio thread never stalls on it), in a process group of its own: a signal
    meant for the host's group (the terminal's Ctrl-C, a debugger break the framework sends to
    "its" group with kill (0, SIGTRAP)) never reaches the helper, and one meant for the helper's
    group never reaches the host. It gets only what it is handed: the descriptors listed when
    starting it, as 3, 4, ... in that order, stdin from /dev/null, and the host's stdout and
    stderr, with every signal at its default and none blocked. Its environment is the host's,
    plus the host's pid in `parentPidVariable` (see ParentTie.h) for tieToParent().

    A small thread of its own starts the helper and owns it from then on: it waits for it to
    end, kills what is left of its process group (whatever the helper started) while the
    helper is still an unreaped zombie, so that the group's number cannot have been given to
    anyone else, then reaps it and calls the end callback once, on that thread. That thread
    outlives this object when it has to: destroying it, or ending the helper, never waits for
    the reap, which a debugger holding the helper may put off for as long as the developer
    likes. Only this pid is ever waited for, so children the host started itself are left
    alone. A host that ignores SIGCHLD or reaps children it did not start takes the helper's
    status: see unknownWaitStatus.

    The code of the watching thread must stay mapped until it ends: a plug-in that holds this
    must not be unloaded (the plug-ins link with -z nodelete).

    All member functions are thread-safe and return at once, but waitForEnd(). */
class HelperProcess
{
public:
    /** How the helper ended. */
    struct End
    {
        int waitStatus = 0;      ///< what waitpid() gave for it (see ProcessEnd.h)
        bool killedByUs = false; ///< kill() was called, or endWithin()'s time ran out, before it ended
    };

    /** Called once, on the watching thread, when the helper has ended and been reaped. It may
        call this object's functions, and may even destroy it; it may also run after this object
        is gone, so it must not refer to it. Never called for a helper that failed to start.
        The watching thread has every signal blocked, so that the host's handlers never run
        on it; keep the callback short, as you would on any thread that is not yours. */
    using EndCallback = std::function<void (const End&)>;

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
        someone else (the host reaped it, or ignores SIGCHLD). It is neither an exit nor a
        signal; describeProcessEnd() says so in words. */
    static constexpr int unknownWaitStatus = 0xffff;

    /** How long the destructor lets a helper end by itself before killing it, counting only
        the time it runs: while a debugger holds it stopped, its clock stands still. */
    static constexpr std::chrono::milliseconds defaultEndTimeout { 5000 };

    /** Starts `command`. Any thread may call it; it returns once the helper is running its
        executable, or has failed to. A failure (file missing or not executable, a descriptor
        not open, no processes left, ...) returns no process and the reason in words, such as
        "Could not run /path/helper: No such file or directory"; no process is left behind.

        `onEnd` may be empty. */
    static StartResult start (const Command& command, EndCallback onEnd);

    /** Lets the helper end by itself within defaultEndTimeout (see endWithin()), unless an end
        was asked for already, and returns without waiting for it. */
    ~HelperProcess();

    HelperProcess (const HelperProcess&) = delete;
    HelperProcess& operator= (const HelperProcess&) = delete;

    //==============================================================================
    /** The helper's pid, which is also its process group's id. It stays ours until the helper
        has ended (hasEnded()); after that the number may belong to another process, so do not
        signal it yourself. */
    pid_t getPid() const noexcept { return pid; }

    /** Whether the helper has ended and been reaped. */
    bool hasEnded() const;

    /** How the helper ended, once it has. */
    std::optional<int> getWaitStatus() const;

    /** Waits at most `timeout` for the helper to end and be reaped; true if it has. */
    bool waitForEnd (std::chrono::milliseconds timeout) const;

    /** The helper has been asked to end in its own way (its channel closed, say): if it is still
        there once it has run for `timeout` from now, its whole process group is killed. Time it
        spends held stopped by a debugger does not count: a developer may be stepping through
        its last code. A later call may shorten the time left, never lengthen it. Returns at
        once. */
    void endWithin (std::chrono::milliseconds timeout);

    /** Kills the helper's whole process group now (SIGKILL). Returns at once; the helper is
        reaped on the watching thread once the kernel, and any debugger, lets it go. */
    void kill();

    //==============================================================================
    struct Watch;

    /** Lets start() make one while keeping construction to start(). */
    class ConstructionKey
    {
        friend class HelperProcess;
        ConstructionKey() {}
    };

    HelperProcess (ConstructionKey, std::shared_ptr<Watch> watch, pid_t pid);

private:
    std::shared_ptr<Watch> watch;
    pid_t pid = -1;
};
} // namespace quarn::isolation
