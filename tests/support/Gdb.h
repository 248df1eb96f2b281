#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testkit
{
/** The real gdb, attached to a process as a developer attaches it (`gdb -p PID`) and driven
    through its standard input as at its prompt: while it sits there, the process is held
    stopped, every thread of it; `continue` lets it run until a signal or a breakpoint stops
    it again.

    Plain POSIX, no framework code, so that the isolation tests use it too. One thread, the
    test's, drives it; a thread of its own reads what gdb prints. */
class Gdb
{
public:
    /** Empty if gdb can be used here; otherwise why not, for a test to skip with. */
    static std::string whyUnavailable();

    /** Starts gdb and has it attach to `pid`, waiting at most `timeoutMs` for the attach. */
    explicit Gdb (pid_t pid, int timeoutMs = 120000);

    /** Lets the process go (see letGo()) if it has not yet. */
    ~Gdb();

    Gdb (const Gdb&) = delete;
    Gdb& operator= (const Gdb&) = delete;

    /** Whether gdb attached and holds the process; if not, getOutput() says why. */
    bool isAttached() const noexcept { return attached; }

    /** Everything gdb has printed so far. */
    std::string getOutput() const;

    /** Has gdb carry out `command`, waiting at most `timeoutMs` until it is back at its prompt. */
    bool run (const std::string& command, int timeoutMs = 60000);

    /** Lets the process run (`continue`) without waiting for it to stop again. */
    void continueRunning();

    /** Waits at most `timeoutMs` until gdb has printed `text`. */
    bool waitForOutput (const std::string& text, int timeoutMs);

    /** Stops the process if it runs, detaches (the process goes on, or takes the signal that
        stopped it if gdb passes that one on, SIGSEGV say) and ends gdb. */
    void letGo();

private:
    void readOutput();
    void write (const std::string& text);

    pid_t debugged = -1;
    pid_t gdb = -1;
    int input = -1, output = -1;
    bool attached = false, running = false, gone = false;
    int markers = 0;

    mutable std::mutex outputLock;
    std::condition_variable outputChanged;
    std::string printed; // guarded by outputLock
    bool outputEnded = false; // guarded by outputLock
    std::thread reader;
};

/** Whether `pid` is held stopped by a tracer right now (its state is "t"). */
bool isHeldByATracer (pid_t pid);

/** Whether `pid` has ended: no such process, or one that has died and waits to be reaped. */
bool hasProcessEnded (pid_t pid);
} // namespace testkit
