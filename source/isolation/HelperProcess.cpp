#include "HelperProcess.h"

#include "Debugger.h"
#include "FileDescriptor.h"
#include "ParentTie.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quarn::isolation
{
namespace
{
using Clock = std::chrono::steady_clock;

/** How often the watching thread looks at a helper that has been asked to end: whether a
    debugger holds it stopped decides whether its time runs on. */
constexpr auto endSlice = std::chrono::milliseconds (50);

std::string describeError (int error)
{
    return std::system_category().message (error);
}

/** Blocks every signal on the calling thread while it lives, so that a thread started
    meanwhile begins with all of them blocked. */
class AllSignalsBlocked
{
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        ::sigfillset (&all);
        ::pthread_sigmask (SIG_SETMASK, &all, &previous);
    }

    ~AllSignalsBlocked()
    {
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

    AllSignalsBlocked (const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator= (const AllSignalsBlocked&) = delete;

private:
    sigset_t previous {};
};

/** posix_spawn's file actions and attributes, destroyed with their owner. */
struct SpawnActions
{
    SpawnActions() { ::posix_spawn_file_actions_init (&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy (&actions); }
    SpawnActions (const SpawnActions&) = delete;
    SpawnActions& operator= (const SpawnActions&) = delete;

    posix_spawn_file_actions_t actions {};
};

struct SpawnAttributes
{
    SpawnAttributes() { ::posix_spawnattr_init (&attributes); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy (&attributes); }
    SpawnAttributes (const SpawnAttributes&) = delete;
    SpawnAttributes& operator= (const SpawnAttributes&) = delete;

    posix_spawnattr_t attributes {};
};
} // namespace

//==============================================================================
/** What the watching thread and the HelperProcess share; it lives as long as either does. */
struct HelperProcess::Watch
{
    explicit Watch (EndCallback callback) : onEnd (std::move (callback)) {}

    EndCallback onEnd;  // the watching thread's
    pid_t pid = -1;     // set before start() returns, constant from then on
    UniqueFd processFd; // a pidfd for the helper, which polls readable once it has ended; the watching thread's
    Pipe wake;          // written to when an end is asked for, read by the watching thread

    // Held to signal the helper and to reap it, and never across a wait for it: a signal then
    // never goes to a pid that has been reaped and perhaps given to another process.
    mutable std::mutex lock;
    mutable std::condition_variable endedCondition;
    std::optional<int> waitStatus;                           // guarded by lock: set once reaped
    std::optional<Clock::duration> runningTimeLeft;          // guarded by lock: how long an ending helper may still run
    bool killed = false;                                     // guarded by lock

    /** Kills the helper and its group. `lock` held, the helper not yet reaped. */
    void killGroup()
    {
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL); // in case it left its own group
    }

    void wakeWatcher()
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wake.writeEnd.get(), &byte, 1);
    }
};

namespace
{
/** Everything the helper's start needs, made on the caller's thread. */
struct Launch
{
    std::string executable;
    std::vector<std::string> argumentStrings;
    std::vector<std::string> environmentStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    /** Copies of the descriptors to hand, all above the numbers they are handed as, so that
        none is overwritten before it is handed on, whatever numbers the caller's have. */
    std::vector<UniqueFd> raised;

    std::promise<std::string> started;
};

/** Starts the helper without copying this process (posix_spawn() runs the child in our memory
    until it execs), in a process group of its own, with every signal at its default and none
    blocked (exec keeps ignored signals ignored, and the mask), and only the descriptors handed. */
std::string spawnHelper (Launch& launch, pid_t& child)
{
    SpawnActions files;
    const auto count = static_cast<int> (launch.raised.size());

    for (int i = 0; i < count; ++i)
        ::posix_spawn_file_actions_adddup2 (&files.actions, launch.raised[static_cast<size_t> (i)].get(), 3 + i);

    ::posix_spawn_file_actions_addopen (&files.actions, 0, "/dev/null", O_RDONLY, 0);

    // Everything else the host has open, and it may be hundreds, whether or not close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np (&files.actions, 3 + count);

    SpawnAttributes spawn;
    sigset_t all, none;
    ::sigfillset (&all);
    ::sigemptyset (&none);
    ::posix_spawnattr_setsigdefault (&spawn.attributes, &all);
    ::posix_spawnattr_setsigmask (&spawn.attributes, &none);
    ::posix_spawnattr_setpgroup (&spawn.attributes, 0);
    ::posix_spawnattr_setflags (&spawn.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    if (const auto error = ::posix_spawn (&child, launch.executable.c_str(), &files.actions, &spawn.attributes,
                                          launch.argv.data(), launch.envp.data());
        error != 0)
        return "Could not run " + launch.executable + ": " + describeError (error);

    return {};
}

/** A descriptor that polls readable once `pid` has ended (kernels from 5.3), or none. Through
    syscall(): glibc 2.36 declares its wrapper without C linkage. */
UniqueFd openProcessFd (pid_t pid)
{
    return UniqueFd (static_cast<int> (::syscall (SYS_pidfd_open, pid, 0)));
}

/** Whether the helper has ended (or been reaped by someone else), going by the poll of its
    pidfd, or by waitid() where the kernel has no pidfds. */
bool hasExited (const HelperProcess::Watch& watch, const pollfd& processEntry)
{
    if (watch.processFd)
        return (processEntry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;

    siginfo_t info {};
    const auto waited = ::waitid (P_PID, static_cast<id_t> (watch.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    return (waited == 0 && info.si_pid == watch.pid) || (waited != 0 && errno == ECHILD);
}

int pollTimeoutMillis (const HelperProcess::Watch& watch, const std::optional<Clock::duration>& timeLeft)
{
    // Without a pidfd, nothing tells this thread of the end but a look now and then.
    if (! timeLeft.has_value() && watch.processFd)
        return -1;

    const auto slice = timeLeft.has_value() ? std::min<Clock::duration> (*timeLeft, endSlice) : Clock::duration (endSlice);
    return static_cast<int> (std::max<std::int64_t> (1, std::chrono::ceil<std::chrono::milliseconds> (slice).count()));
}

/** Returns once the helper has ended; on the way, kills it once an end asked for is overdue. */
void waitUntilExited (HelperProcess::Watch& watch)
{
    for (;;)
    {
        std::optional<Clock::duration> timeLeft;

        {
            const std::lock_guard<std::mutex> guard (watch.lock);
            timeLeft = watch.runningTimeLeft;
        }

        pollfd entries[2] = { { watch.wake.readEnd.get(), POLLIN, 0 }, { watch.processFd.get(), POLLIN, 0 } };
        const auto sliceStart = Clock::now();
        const auto polled = ::poll (entries, watch.processFd ? 2 : 1, pollTimeoutMillis (watch, timeLeft));

        if (polled > 0 && (entries[0].revents & POLLIN) != 0)
        {
            char drained[64];
            [[maybe_unused]] const auto got = ::read (watch.wake.readEnd.get(), drained, sizeof (drained));
        }

        if (hasExited (watch, entries[1]))
            return;

        // Only a slice that began with an end under way counts, and only while the helper runs.
        if (! timeLeft.has_value() || isStoppedInADebugger (watch.pid))
            continue;

        const auto ran = Clock::now() - sliceStart;
        const std::lock_guard<std::mutex> guard (watch.lock);

        if (! watch.runningTimeLeft.has_value())
            continue;

        *watch.runningTimeLeft -= ran;

        if (*watch.runningTimeLeft <= Clock::duration::zero())
        {
            watch.runningTimeLeft.reset();
            watch.killed = true;
            watch.killGroup();
        }
    }
}

/** The helper has ended: what it started goes, then it is reaped. */
HelperProcess::End reap (HelperProcess::Watch& watch)
{
    {
        // Still a zombie, it keeps its pid, which is its group's id, from being given away.
        const std::lock_guard<std::mutex> guard (watch.lock);
        ::kill (-watch.pid, SIGKILL);
    }

    // A debugger that traces the helper is told of its end first; we can reap it only once the
    // debugger has let it go, however long that takes.
    siginfo_t info {};
    int waited = 0;

    do
        waited = ::waitid (P_PID, static_cast<id_t> (watch.pid), &info, WEXITED | WNOWAIT);
    while (waited != 0 && errno == EINTR);

    HelperProcess::End end;
    end.waitStatus = HelperProcess::unknownWaitStatus;

    {
        const std::lock_guard<std::mutex> guard (watch.lock);

        if (waited == 0)
        {
            int reaped = 0;
            pid_t result = 0;

            do
                result = ::waitpid (watch.pid, &reaped, 0);
            while (result < 0 && errno == EINTR);

            if (result == watch.pid)
                end.waitStatus = reaped;
        }

        end.killedByUs = watch.killed;
        watch.waitStatus = end.waitStatus;
        watch.runningTimeLeft.reset();
    }

    watch.endedCondition.notify_all();
    return end;
}

/** The watching thread: it starts the helper here, not on the caller's thread, because the
    kernel sends the helper's parent-death signal (tieToParent()) when the thread that started
    it ends, not only the process; this thread lives exactly as long as the helper. */
void watchHelper (std::shared_ptr<HelperProcess::Watch> watch, std::unique_ptr<Launch> launch)
{
    pid_t child = -1;

    if (auto error = spawnHelper (*launch, child); ! error.empty())
    {
        launch->started.set_value (std::move (error));
        return;
    }

    watch->pid = child;
    watch->processFd = openProcessFd (child);
    launch->started.set_value ({});
    launch.reset();

    waitUntilExited (*watch);
    const auto end = reap (*watch);

    // Moved out, so that what the callback holds goes with this thread.
    auto callback = std::move (watch->onEnd);

    if (callback)
        callback (end);
}
} // namespace

//==============================================================================
HelperProcess::HelperProcess (ConstructionKey, std::shared_ptr<Watch> watchToShare, pid_t helperPid)
    : watch (std::move (watchToShare)), pid (helperPid)
{
}

HelperProcess::~HelperProcess()
{
    endWithin (defaultEndTimeout);
}

HelperProcess::StartResult HelperProcess::start (const Command& command, EndCallback onEnd)
{
    const auto failure = [&command] (const std::string& what, int error) {
        return StartResult { nullptr, "Could not " + what + " " + command.executable + ": " + describeError (error) };
    };

    auto launch = std::make_unique<Launch>();
    launch->executable = command.executable;
    const auto firstUnhanded = 3 + static_cast<int> (command.descriptors.size());

    for (const auto fd : command.descriptors)
    {
        launch->raised.emplace_back (::fcntl (fd, F_DUPFD_CLOEXEC, firstUnhanded));

        if (! launch->raised.back())
            return failure ("hand descriptor " + std::to_string (fd) + " to", errno);
    }

    launch->argumentStrings.push_back (command.executable);
    launch->argumentStrings.insert (launch->argumentStrings.end(), command.arguments.begin(), command.arguments.end());

    const auto parentPrefix = std::string (parentPidVariable) + "=";

    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp (*entry, parentPrefix.c_str(), parentPrefix.size()) != 0)
            launch->environmentStrings.emplace_back (*entry);

    launch->environmentStrings.push_back (parentPrefix + std::to_string (::getpid()));

    for (auto& argument : launch->argumentStrings)
        launch->argv.push_back (argument.data());

    for (auto& entry : launch->environmentStrings)
        launch->envp.push_back (entry.data());

    launch->argv.push_back (nullptr);
    launch->envp.push_back (nullptr);

    auto watch = std::make_shared<Watch> (std::move (onEnd));
    watch->wake = openPipe (O_NONBLOCK);

    if (! watch->wake.readEnd)
        return failure ("open a pipe to watch", errno);

    auto started = launch->started.get_future();
    std::thread watcher;

    try
    {
        // The watching thread runs with every signal blocked: the host's signal handlers then
        // never run on it.
        const AllSignalsBlocked blocked;
        watcher = std::thread (watchHelper, watch, std::move (launch));
    }
    catch (const std::system_error& e)
    {
        return failure ("start a thread to watch", e.code().value());
    }

    auto error = started.get();

    if (! error.empty())
    {
        watcher.join();
        return { nullptr, std::move (error) };
    }

    watcher.detach();
    return { std::make_unique<HelperProcess> (ConstructionKey(), watch, watch->pid), {} };
}

//==============================================================================
bool HelperProcess::hasEnded() const
{
    const std::lock_guard<std::mutex> guard (watch->lock);
    return watch->waitStatus.has_value();
}

std::optional<int> HelperProcess::getWaitStatus() const
{
    const std::lock_guard<std::mutex> guard (watch->lock);
    return watch->waitStatus;
}

bool HelperProcess::waitForEnd (std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard (watch->lock);
    return watch->endedCondition.wait_for (guard, timeout, [this] { return watch->waitStatus.has_value(); });
}

void HelperProcess::endWithin (std::chrono::milliseconds timeout)
{
    {
        const std::lock_guard<std::mutex> guard (watch->lock);

        if (watch->waitStatus.has_value() || watch->killed)
            return;

        if (watch->runningTimeLeft.has_value() && *watch->runningTimeLeft <= timeout)
            return;

        watch->runningTimeLeft = timeout;
    }

    watch->wakeWatcher();
}

void HelperProcess::kill()
{
    const std::lock_guard<std::mutex> guard (watch->lock);

    if (watch->waitStatus.has_value())
        return;

    watch->killed = true;
    watch->runningTimeLeft.reset();
    watch->killGroup();
}
} // namespace quarn::isolation
