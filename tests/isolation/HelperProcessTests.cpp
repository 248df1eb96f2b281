/*
 * Checks the life of a helper process from start to reap, with a small child program whose first
 * argument tells it how to behave. The child reports through pipes whose write ends it inherits,
 * so a test closes its own copy after the start and then reads. How a helper ended arrives through
 * a callback on another thread, which an EndReport shared with that callback hands to the test.
 * Several tests change state of the whole process, such as signal actions, low descriptor numbers
 * or the subreaper setting, and put it back afterwards.
 */
#include "isolation/FileDescriptor.h"
#include "isolation/HelperProcess.h"
#include "isolation/ProcessEnd.h"
#include "support/Gdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using quarn::isolation::HelperProcess;
using quarn::isolation::UniqueFd;
using quarn::isolation::describeProcessEnd;
using quarn::isolation::openPipe;

constexpr auto childPath = MARROWICK_ISOLATION_TEST_CHILD;

/** Bounds for waits whose outcome is checked; generous, since the machine may be busy. */
constexpr auto patience = 10s;

// The descriptors are given by their numbers here; in the child the first becomes 3 and the second
// 4.
HelperProcess::Command childCommand (std::vector<std::string> arguments, std::vector<int> descriptors = {})
{
    return { childPath, std::move (arguments), std::move (descriptors) };
}

/** Reads what arrives on `fd` up to a newline, end of file, or `patience`. */
std::string readLine (int fd)
{
    std::string line;
    // One deadline for the whole line, however slowly its characters arrive.
    const auto deadline = std::chrono::steady_clock::now() + patience;

    while (std::chrono::steady_clock::now() < deadline)
    {
        // Polls for 100 ms at a time so that the deadline is looked at even when nothing arrives;
        // a timeout and an interrupted poll both just go round again.
        pollfd entry { fd, POLLIN, 0 };

        if (::poll (&entry, 1, 100) <= 0)
            continue;

        char c = 0;

        // Reads single bytes so as to take nothing beyond the newline, which the next call would
        // otherwise miss. At end of file the characters so far are returned, as they are when time
        // runs out.
        if (::read (fd, &c, 1) != 1 || c == '\n')
            break;

        line += c;
    }

    return line;
}

/** Reads what arrives on `fd` until end of file, or `patience`. */
std::string readAll (int fd)
{
    std::string text;

    // An empty line ends the reading as end of file does, since readLine returns the same for
    // both. A last line without a newline gets one.
    for (auto line = readLine (fd); ! line.empty(); line = readLine (fd))
        text += line + "\n";

    return text;
}

/** Whether `pid` is neither running nor left unreaped as a child of ours. */
bool isGone (pid_t pid)
{
    int status = 0;
    // Returns 0 while a child of ours runs and its pid if it was a zombie, so only ECHILD means
    // that there is nothing left to reap.
    const auto waited = ::waitpid (pid, &status, WNOHANG);
    // Kept before kill overwrites errno. Signal 0 sends nothing and only asks whether the pid
    // exists.
    const auto waitError = errno;
    const auto signalled = ::kill (pid, 0);
    return waited < 0 && waitError == ECHILD && signalled < 0 && errno == ESRCH;
}

// Gives what /proc shows for a descriptor, or an empty string if it is not open. Both ends of a
// pipe show the same text, so one end is enough to recognise the other in another process.
std::string linkTarget (int fd)
{
    char target[PATH_MAX] = {};
    const auto path = "/proc/self/fd/" + std::to_string (fd);
    // readlink adds no terminating zero, so the length it returns bounds the string.
    const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
    return length > 0 ? std::string (target, static_cast<size_t> (length)) : std::string();
}

/** What an end callback reported, and on which thread. Shared with the callback, which may run
    after the test's HelperProcess is gone. */
struct EndReport
{
    struct First
    {
        int status = 0;
        bool killedByUs = false;
        std::thread::id thread;
    };

    std::atomic<int> calls { 0 };
    // Must stay above `reported`, whose initialiser takes the future from it.
    std::promise<First> first;
    std::shared_future<First> reported { first.get_future().share() };

    static HelperProcess::EndCallback callback (const std::shared_ptr<EndReport>& report)
    {
        // The captured shared pointer keeps the report alive for as long as the callback exists,
        // even after a failed test has returned.
        return [report] (const HelperProcess::End& end) {
            // Setting a promise twice would throw on the helper's thread; later calls are
            // therefore only counted, and a test can then check that there was one.
            if (report->calls++ == 0)
                report->first.set_value ({ end.waitStatus, end.killedByUs, std::this_thread::get_id() });
        };
    }

    /** The first end reported, within `patience`; nothing if none came. */
    std::optional<First> wait() const
    {
        if (reported.wait_for (patience) != std::future_status::ready)
            return std::nullopt;

        return reported.get();
    }
};

std::shared_ptr<EndReport> newEndReport()
{
    return std::make_shared<EndReport>();
}

/** Kills a process that a failing test left behind. */
struct KilledIfLeft
{
    explicit KilledIfLeft (pid_t p) : pid (p) {}
    ~KilledIfLeft()
    {
        // A pid of 0 or below must never reach kill, where it would mean a whole process group or
        // every process we may signal.
        if (pid > 0 && ! testkit::hasProcessEnded (pid))
            ::kill (pid, SIGKILL);
    }
    KilledIfLeft (const KilledIfLeft&) = delete;
    KilledIfLeft& operator= (const KilledIfLeft&) = delete;
    const pid_t pid;
};

/** Waits, within `patience`, until `pid` has ended (a zombie that init has still to reap counts). */
bool endsWithinPatience (pid_t pid)
{
    // Polls because the process may be a helper's child rather than ours, which waitpid cannot
    // wait for.
    for (const auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;)
    {
        if (testkit::hasProcessEnded (pid))
            return true;

        std::this_thread::sleep_for (10ms);
    }

    // Looks once more, for a process that ended during the last sleep.
    return testkit::hasProcessEnded (pid);
}

/** Puts a copy of a descriptor at `number` while it lives, setting aside whatever the test
    process had there (the test runner may leave descriptors open in it) and putting that back
    afterwards. The copy is close-on-exec, as a careful host's descriptors are. */
struct PlacedAt
{
    PlacedAt (int fd, int targetNumber) : number (targetNumber)
    {
        // Fails if nothing is open at that number, and then there is nothing to set aside.
        if (const auto flags = ::fcntl (number, F_GETFD); flags >= 0)
        {
            // The copy goes to 100 or above, clear of the low numbers that the tests place things
            // on. Its own close-on-exec flag says nothing of the original's, so that is noted
            // separately, in the form dup3 takes.
            setAside = UniqueFd (::fcntl (number, F_DUPFD_CLOEXEC, 100));
            setAsideFlags = (flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
        }

        ::dup3 (fd, number, O_CLOEXEC);
    }

    ~PlacedAt()
    {
        // dup3 closes our copy and puts the old descriptor back in one step; if the number was
        // free before, closing it makes it free again.
        if (setAside)
            ::dup3 (setAside.get(), number, setAsideFlags);
        else
            ::close (number);
    }

    PlacedAt (const PlacedAt&) = delete;
    PlacedAt& operator= (const PlacedAt&) = delete;

    const int number;
    UniqueFd setAside;
    int setAsideFlags = 0;
};

//==============================================================================
TEST (HelperProcess, HandsTheHelperExactlyTheDescriptorsListedAsThreeFourInOrder)
{
    // -1 leaves a descriptor high, clear of the numbers the helper gets.
    struct Case { const char* name; int reportAt; int extraAt; };

    // The last two cases are the hard ones. A descriptor already at its number cannot be copied
    // onto itself to lose close-on-exec, so its flag must be cleared. With the report at 4 and the
    // extra at 3, copying 4 to 3 first would overwrite the extra before it had moved.
    const Case cases[] = {
        { "from elsewhere",                  -1, -1 },
        { "already on their new numbers",     3,  4 },
        { "on each other's new numbers",      4,  3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Both pipes go high first, clear of 3 and 4, which some cases then take on purpose.
        auto report = openPipe();
        auto extra = openPipe();

        // Being at 100 or above also keeps the source and the target of PlacedAt's dup3 different,
        // as dup3 demands.
        for (auto* end : { &report.readEnd, &report.writeEnd, &extra.readEnd, &extra.writeEnd })
            *end = UniqueFd (::fcntl (end->get(), F_DUPFD_CLOEXEC, 100));

        ASSERT_TRUE (report.readEnd && report.writeEnd && extra.readEnd && extra.writeEnd);

        // Optional, so that the copies can be taken away right after the start, before the end of
        // the scope.
        std::optional<PlacedAt> reportPlaced, extraPlaced;
        auto reportFd = report.writeEnd.get();
        auto extraFd = extra.writeEnd.get();

        if (c.reportAt >= 0)
            reportFd = reportPlaced.emplace (reportFd, c.reportAt).number;

        if (c.extraAt >= 0)
            extraFd = extraPlaced.emplace (extraFd, c.extraAt).number;

        // Both are close-on-exec now, so the helper sees them only if starting it clears that
        // flag.
        ASSERT_EQ (::fcntl (reportFd, F_GETFD), FD_CLOEXEC);
        ASSERT_EQ (::fcntl (extraFd, F_GETFD), FD_CLOEXEC);

        // Not close-on-exec, as a host's are when some library forgot to ask.
        const UniqueFd leaked (::fcntl (report.readEnd.get(), F_DUPFD, 200));
        ASSERT_TRUE (leaked);

        auto started = HelperProcess::start (childCommand ({ "list-fds" }, { reportFd, extraFd }), {});
        ASSERT_TRUE (started.process) << started.error;

        // Only the helper's copy of the write end may stay, so that its exit ends the report.
        extraPlaced.reset();
        reportPlaced.reset();
        report.writeEnd.reset();

        // The helper holds the write ends, but a pipe's two ends have the same link target, so the
        // read ends still open here tell what to expect.
        std::map<int, std::string> expected {
            { 0, "/dev/null" },
            { 3, linkTarget (report.readEnd.get()) },
            { 4, linkTarget (extra.readEnd.get()) },
        };

        // Output and error are passed on as they are, and expected only if the test process has
        // them open itself.
        for (const auto kept : { 1, 2 })
            if (::fcntl (kept, F_GETFD) >= 0)
                expected[kept] = linkTarget (kept);

        std::map<int, std::string> seen;
        std::istringstream lines (readAll (report.readEnd.get()));

        // A line is a number, a space and the link target: "3 pipe:[81]" becomes the entry 3 with
        // the value "pipe:[81]".
        for (std::string line; std::getline (lines, line);)
            seen[std::atoi (line.c_str())] = line.substr (line.find (' ') + 1);

        EXPECT_EQ (seen, expected);
        EXPECT_EQ (seen.count (leaked.get()), 0u);
        ASSERT_TRUE (started.process->waitForEnd (patience));
        EXPECT_EQ (describeProcessEnd (*started.process->getWaitStatus()), "Exited with code 0");
    }
}

/** Sets SIGCHLD to be ignored while it lives, as some hosts do: the kernel then reaps children
    itself and nobody learns how they ended. */
class ChildrenIgnored
{
public:
    ChildrenIgnored()
    {
        // The action belongs to the whole process, not to a thread, so the old one is kept and put
        // back.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction (SIGCHLD, &ignore, &previous);
    }

    ~ChildrenIgnored() { ::sigaction (SIGCHLD, &previous, nullptr); }

    ChildrenIgnored (const ChildrenIgnored&) = delete;
    ChildrenIgnored& operator= (const ChildrenIgnored&) = delete;

private:
    struct sigaction previous {};
};

TEST (HelperProcess, ReportsHowTheHelperEndedOnceOnItsOwnThread)
{
    struct Case { std::vector<std::string> arguments; bool killedByUs; bool childrenIgnored; const char* expected; };

    // The last case runs the same child as the third. With SIGCHLD ignored its code 3 is lost, and
    // the end must still be reported, as one of unknown kind.
    const Case cases[] = {
        { { "crash", "0" }, false, false, "Segmentation fault (SIGSEGV)" },
        { { "abort" },      false, false, "Aborted (SIGABRT)" },
        { { "exit", "3" },  false, false, "Exited with code 3" },
        { { "sleep" },      true,  false, "Killed (SIGKILL)" },
        { { "exit", "3" },  false, true,  "Ended, but how is not known: the host took its exit status (it ignores SIGCHLD, or reaps every child)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);

        // Set before the start, since the child may end at once, and undone at the end of each
        // round.
        std::optional<ChildrenIgnored> childrenIgnored;

        if (c.childrenIgnored)
            childrenIgnored.emplace();

        auto ended = newEndReport();
        auto started = HelperProcess::start (childCommand (c.arguments), EndReport::callback (ended));
        ASSERT_TRUE (started.process) << started.error;
        const auto pid = started.process->getPid();

        if (c.killedByUs)
            started.process->kill();

        const auto first = ended->wait();
        ASSERT_TRUE (first.has_value());

        EXPECT_EQ (describeProcessEnd (first->status), c.expected);
        EXPECT_EQ (first->status == HelperProcess::unknownWaitStatus, c.childrenIgnored);
        EXPECT_EQ (first->killedByUs, c.killedByUs);
        // The end is told on a thread other than the one that started the helper.
        EXPECT_NE (first->thread, std::this_thread::get_id());
        // Nothing is waited for from here on: when the callback runs, the process must already be
        // reaped and its status stored.
        EXPECT_TRUE (started.process->hasEnded());
        EXPECT_EQ (started.process->getWaitStatus(), std::optional<int> (first->status));
        EXPECT_TRUE (isGone (pid));

        // Letting go of a helper that has ended must not report its end a second time.
        started.process.reset();
        EXPECT_EQ (ended->calls.load(), 1);
    }
}

TEST (HelperProcess, CanBeDestroyedFromItsOwnEndCallback)
{
    // An owner that learns of the end in the callback may well drop the helper right there.
    std::mutex ownerLock;
    // Shared by the test and the callback's thread, hence the lock.
    std::unique_ptr<HelperProcess> owner;
    std::promise<bool> destroyed;

    auto started = HelperProcess::start (childCommand ({ "sleep" }), [&] (const HelperProcess::End&) {
        std::unique_ptr<HelperProcess> process;

        {
            const std::lock_guard<std::mutex> guard (ownerLock);
            process = std::move (owner);
        }

        const auto hadOne = process != nullptr;
        // Destroyed after the lock is released. If the destructor waited for the thread it is
        // running on, the promise below would never be set and the test would run into its time
        // limit.
        process.reset();
        destroyed.set_value (hadOne);
    });

    ASSERT_TRUE (started.process) << started.error;
    const auto pid = started.process->getPid();

    {
        // The sleeping helper is killed only after this, so the callback is sure to find an owner
        // to destroy.
        const std::lock_guard<std::mutex> guard (ownerLock);
        owner = std::move (started.process);
    }

    ::kill (pid, SIGKILL);

    auto done = destroyed.get_future();
    ASSERT_EQ (done.wait_for (patience), std::future_status::ready);
    EXPECT_TRUE (done.get());
    EXPECT_TRUE (isGone (pid));
}

TEST (HelperProcess, AnEndLetsTheHelperGoByItselfAndKillsItOnlyOnceItsTimeIsUp)
{
    enum class How { closeItsPipe, endWithinAMoment, kill, destroy };
    struct Case { const char* name; const char* mode; How how; const char* expected; bool killedByUs; };

    // killedByUs tells an end by our own kill from one the helper came to by itself; running out
    // of time and being destroyed both count as ours.
    const Case cases[] = {
        { "it ends by itself when asked",        "exit-when-closed", How::closeItsPipe,     "Exited with code 0", false },
        { "it does not, and its time runs out",  "sleep",            How::endWithinAMoment, "Killed (SIGKILL)",   true },
        { "killed at once",                      "sleep",            How::kill,             "Killed (SIGKILL)",   true },
        { "let go, with the default time",       "sleep",            How::destroy,          "Killed (SIGKILL)",   true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto report = openPipe();
        auto request = openPipe();
        ASSERT_TRUE (report.writeEnd && request.readEnd);
        auto ended = newEndReport();
        auto started = HelperProcess::start (childCommand ({ c.mode }, { report.writeEnd.get(), request.readEnd.get() }),
                                             EndReport::callback (ended));
        ASSERT_TRUE (started.process) << started.error;
        // Holds the pid on its own, because the last case destroys the process object before the
        // pid is checked.
        const KilledIfLeft cleanUp (started.process->getPid());
        request.readEnd.reset();

        switch (c.how)
        {
            case How::closeItsPipe:
                // Must return without waiting for the end: the helper is asked to go only by the
                // next line, and would otherwise be killed when the time ran out instead of
                // exiting with code 0.
                started.process->endWithin (patience);
                request.writeEnd.reset();
                break;
            case How::endWithinAMoment: started.process->endWithin (200ms); break;
            case How::kill:             started.process->kill(); break;
            // The end is still reported after the object is gone, which is why the report is
            // shared with the callback.
            case How::destroy:          started.process.reset(); break;
        }

        const auto first = ended->wait();
        ASSERT_TRUE (first.has_value());
        EXPECT_EQ (describeProcessEnd (first->status), c.expected);
        EXPECT_EQ (first->killedByUs, c.killedByUs);
        EXPECT_TRUE (isGone (cleanUp.pid));
    }
}

TEST (HelperProcess, WhatTheHelperStartedGoesWithItHoweverItEnds)
{
    struct Case { const char* name; const char* mode; bool killed; };

    const Case cases[] = {
        { "it exits by itself",  "start-child-and-exit", false },
        { "it is killed",        "start-child",          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto report = openPipe();
        ASSERT_TRUE (report.writeEnd);
        auto ended = newEndReport();
        auto started = HelperProcess::start (childCommand ({ c.mode }, { report.writeEnd.get() }), EndReport::callback (ended));
        ASSERT_TRUE (started.process) << started.error;
        report.writeEnd.reset();

        // The helper writes the pid of the program it started. If no line comes, atoi makes 0 of
        // the empty string and the next check fails.
        const auto child = static_cast<pid_t> (std::atoi (readLine (report.readEnd.get()).c_str()));
        ASSERT_GT (child, 0) << "the helper never said it had started a program";
        const KilledIfLeft cleanUp (child);

        if (c.killed)
            started.process->kill();

        // The helper's own end comes first; the program it started is then given time to follow,
        // as it is not ours to reap.
        ASSERT_TRUE (ended->wait().has_value());
        EXPECT_TRUE (endsWithinPatience (child)) << "the program the helper started outlived it";
    }
}

TEST (HelperProcess, StartsTheHelperInAProcessGroupOfItsOwnWithEverySignalAtItsDefault)
{
    // What a host does to its own signals must not reach the helper.
    struct sigaction ignore {}, previousAction {};
    // Ignored signals stay ignored across exec, and the blocked mask is inherited too, so both
    // settings would reach the helper if starting it did not reset them.
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGUSR1, &ignore, &previousAction);
    sigset_t blocked, previousMask;
    ::sigemptyset (&blocked);
    ::sigaddset (&blocked, SIGUSR2);
    ::pthread_sigmask (SIG_BLOCK, &blocked, &previousMask);

    auto report = openPipe();
    ASSERT_TRUE (report.writeEnd);
    auto started = HelperProcess::start (childCommand ({ "group-and-signals" }, { report.writeEnd.get() }), {});
    // As long as this copy of the write end were open, reading to end of file would not finish.
    report.writeEnd.reset();
    const auto lines = readAll (report.readEnd.get());

    ::pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    ::sigaction (SIGUSR1, &previousAction, nullptr);
    // Checked only after the mask and the action are back, since a failed assertion returns from
    // the test at once.
    ASSERT_TRUE (started.process) << started.error;

    std::istringstream fields (lines);
    std::string pid, group, blockedLabel, blockedMask, ignoredLabel, ignoredMask;
    // The labels are read only to step over them to the masks.
    fields >> pid >> group >> blockedLabel >> blockedMask >> ignoredLabel >> ignoredMask;

    // glibc keeps two real-time signals below SIGRTMIN for itself and starts a program with
    // them ignored until its own libc takes them over: they are nobody else's.
    const auto glibcsOwn = (1ull << (__SIGRTMIN - 1)) | (1ull << __SIGRTMIN);

    EXPECT_EQ (pid, std::to_string (started.process->getPid()));
    EXPECT_EQ (group, pid) << "its own pid is its group";
    EXPECT_EQ (blockedMask, "0000000000000000") << "it blocks nothing";
    // In these hexadecimal masks signal n is bit n - 1: SIGUSR1, number 10 on x86 Linux, would
    // show as 0x200.
    EXPECT_EQ (std::stoull (ignoredMask, nullptr, 16) & ~glibcsOwn, 0u) << "it ignores nothing: " << ignoredMask;
    EXPECT_NE (::getpgid (0), started.process->getPid());
    EXPECT_TRUE (started.process->waitForEnd (patience));
}

//==============================================================================
TEST (HelperProcess, NeitherAKillNorLettingGoWaitsForTheReapOfAHelperADebuggerHolds)
{
    if (const auto why = testkit::Gdb::whyUnavailable(); ! why.empty())
        GTEST_SKIP() << why;

    auto ended = newEndReport();
    auto started = HelperProcess::start (childCommand ({ "sleep" }), EndReport::callback (ended));
    ASSERT_TRUE (started.process) << started.error;
    const KilledIfLeft cleanUp (started.process->getPid());

    testkit::Gdb gdb (started.process->getPid());
    ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();

    // gdb is told of the end first, and the helper is ours to reap only once gdb lets it go.
    started.process->kill();
    // The destructor has to return although the helper cannot be reaped yet; its end is reported
    // later, without the object.
    started.process.reset();
    EXPECT_FALSE (ended->reported.wait_for (1s) == std::future_status::ready) << "reaped while gdb held it";
    // Signal 0 succeeds for a zombie too, so this shows that the pid has not been given back, not
    // that the helper still runs.
    EXPECT_EQ (::kill (cleanUp.pid, 0), 0) << "not reaped yet, so its pid is still ours";

    gdb.letGo();
    const auto first = ended->wait();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (describeProcessEnd (first->status), "Killed (SIGKILL)");
    EXPECT_TRUE (first->killedByUs);
}

TEST (HelperProcess, AnEndsTimeStandsStillWhileADebuggerHoldsTheHelperStopped)
{
    if (const auto why = testkit::Gdb::whyUnavailable(); ! why.empty())
        GTEST_SKIP() << why;

    auto ended = newEndReport();
    auto started = HelperProcess::start (childCommand ({ "sleep" }), EndReport::callback (ended));
    ASSERT_TRUE (started.process) << started.error;
    const KilledIfLeft cleanUp (started.process->getPid());

    {
        testkit::Gdb gdb (started.process->getPid());
        ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();

        // Far more than its time passes, all of it held at the prompt: a developer stepping
        // through a destructor.
        started.process->endWithin (100ms);
        // Fifteen times the 100 ms allowed, so a clock that ran on during the stop would have
        // killed the helper long before.
        std::this_thread::sleep_for (1500ms);
        EXPECT_TRUE (testkit::isHeldByATracer (cleanUp.pid)) << "killed while gdb held it";
        EXPECT_FALSE (started.process->hasEnded());
    }

    // Let go, it runs out its time and is killed.
    const auto first = ended->wait();
    // Needs no further call: the time set while gdb held the helper starts to count once it is let
    // go.
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (describeProcessEnd (first->status), "Killed (SIGKILL)");
    EXPECT_TRUE (first->killedByUs);
}

TEST (HelperProcess, FailsToStartWithTheReasonInWordsAndLeavesNoChild)
{
    // The pid in the name keeps test processes that run at once out of each other's folder.
    const auto directory = std::filesystem::temp_directory_path() / ("marrowick-helper-" + std::to_string (::getpid()));
    std::filesystem::create_directories (directory);
    const auto notExecutable = directory / "not-executable";
    // A proper script in all but its mode: with no execute bit set, even root is refused.
    std::ofstream (notExecutable) << "#!/bin/sh\n";
    ::chmod (notExecutable.c_str(), 0644);

    const UniqueFd unused (::open ("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE (unused);
    // Makes a number that is not open. New descriptors take the lowest free number, so those
    // opened during a start will hardly land at 300 or above.
    const auto closedDescriptor = ::fcntl (unused.get(), F_DUPFD_CLOEXEC, 300);
    ::close (closedDescriptor);

    struct Case { std::string executable; std::vector<int> descriptors; const char* reason; };

    // The third executable is a good one, so the closed descriptor alone makes the start fail.
    const Case cases[] = {
        { (directory / "missing").string(), {},                   "No such file or directory" },
        { notExecutable.string(),           {},                   "Permission denied" },
        { childPath,                        { closedDescriptor }, "Bad file descriptor" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.executable);

        auto ended = newEndReport();
        const auto started = HelperProcess::start ({ c.executable, { "sleep" }, c.descriptors }, EndReport::callback (ended));

        EXPECT_FALSE (started.process);
        EXPECT_NE (started.error.find (c.reason), std::string::npos) << started.error;
        EXPECT_NE (started.error.find (c.executable), std::string::npos) << started.error;
        // A failed start is told by its result only; no end is reported for a helper that never
        // was.
        EXPECT_EQ (ended->calls.load(), 0);

        int status = 0;
        // Asks for any child: -1 means that there is none, while 0 would be one still running and
        // a pid one left unreaped.
        EXPECT_EQ (::waitpid (-1, &status, WNOHANG), -1) << "a child was left behind";
    }

    std::filesystem::remove_all (directory);
}

//==============================================================================
TEST (HelperProcess, ATiedHelperStaysWhileItsParentLivesAndExitsIfTheParentIsGone)
{
    struct Case { const char* name; std::vector<std::string> arguments; bool startedOnPassingThread; bool tied; };

    const Case cases[] = {
        { "parent from the environment",                        { "tied" },      false, true },
        { "started from a thread that has finished since",      { "tied" },      true,  true },
        { "expecting a parent that is not its parent any more", { "tied", "1" }, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto report = openPipe();
        ASSERT_TRUE (report.writeEnd);
        const auto command = childCommand (c.arguments, { report.writeEnd.get() });
        // Declared outside the lambda so that the helper's object outlives the thread that may
        // have started it.
        HelperProcess::StartResult started;
        std::string reported;

        // Runs on this thread or on one that is joined before anything is read, so the captured
        // variables need no lock.
        const auto startAndRead = [&] {
            started = HelperProcess::start (command, {});
            report.writeEnd.reset();

            // One line only: a tied helper stays, and keeps its end of the pipe open.
            if (started.process)
                reported = readLine (report.readEnd.get());
        };

        // A thread's end kills the helpers it forked, if they are tied: the helper must have
        // tied itself before the thread goes.
        if (c.startedOnPassingThread)
            std::thread (startAndRead).join();
        else
            startAndRead();

        ASSERT_TRUE (started.process) << started.error;

        if (c.tied)
        {
            EXPECT_EQ (reported, std::to_string (started.process->getPid()));
            // Staying for another second shows that the end of the starting thread did not take
            // the helper with it.
            EXPECT_FALSE (started.process->waitForEnd (1s));
        }
        else
        {
            ASSERT_TRUE (started.process->waitForEnd (patience));
            EXPECT_EQ (describeProcessEnd (*started.process->getWaitStatus()), "Exited with code 1");
            // It left before it wrote its line, so the read met end of file.
            EXPECT_EQ (reported, "");
        }
    }
}

TEST (HelperProcess, ATiedHelperDiesWithTheProcessThatStartedIt)
{
    // The helper is orphaned when the middle process dies; as a subreaper this process gets
    // it and can reap it.
    int wasSubreaper = 0;
    ::prctl (PR_GET_CHILD_SUBREAPER, &wasSubreaper, 0, 0, 0);
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);

    // Puts the setting back however the test is left, failed assertions included.
    struct SubreaperRestorer
    {
        int previous;
        ~SubreaperRestorer() { ::prctl (PR_SET_CHILD_SUBREAPER, previous, 0, 0, 0); }
    } restorer { wasSubreaper };

    auto report = openPipe();
    ASSERT_TRUE (report.writeEnd);

    // Stands in for a host: a process that starts a helper and is then killed.
    const auto middle = ::fork();
    ASSERT_GE (middle, 0);

    /** Kills and reaps the middle process, when the test wants it or when it fails early. */
    struct MiddleReaper
    {
        explicit MiddleReaper (pid_t p) : pid (p) {}
        // SIGKILL leaves the middle process no chance to end its helper, so if the helper dies,
        // its tie did it. The wait cannot hang, since the kill comes first.
        ~MiddleReaper() { ::kill (pid, SIGKILL); ::waitpid (pid, nullptr, 0); }
        MiddleReaper (const MiddleReaper&) = delete;
        MiddleReaper& operator= (const MiddleReaper&) = delete;
        const pid_t pid;
    };

    if (middle == 0)
    {
        auto started = HelperProcess::start (childCommand ({ "tied" }, { report.writeEnd.get() }), {});

        // The forked copy must never return into the test runner, so it leaves by _exit, which
        // runs none of the exit handlers copied from the parent, or pauses until killed.
        if (! started.process)
            ::_exit (2);

        for (;;)
            ::pause();
    }

    // Made right after the fork, so that any later failure ends the middle process too. Built in
    // place because it cannot be copied.
    std::optional<MiddleReaper> middleReaper (std::in_place, middle);
    report.writeEnd.reset();
    // Only the middle process has the helper's object, so the pid has to come through the pipe.
    // Its arrival also says that the tie is made and the middle process may be killed.
    const auto helper = static_cast<pid_t> (std::atoi (readLine (report.readEnd.get()).c_str()));
    ASSERT_GT (helper, 0) << "the helper never said it had tied itself";

    middleReaper.reset();

    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + patience;

    while (reaped == 0 && std::chrono::steady_clock::now() < deadline)
    {
        // Gives 0 while the helper lives, and its pid once reaped. This works for a process we did
        // not start because, as subreaper, we became its parent.
        reaped = ::waitpid (helper, &status, WNOHANG);
        std::this_thread::sleep_for (10ms);
    }

    // Ends and reaps the helper before failing, so that no later test finds a stray child.
    if (reaped != helper)
    {
        ::kill (helper, SIGKILL);
        ::waitpid (helper, &status, 0);
        FAIL() << "the helper outlived the process that started it";
    }

    EXPECT_EQ (describeProcessEnd (status), "Killed (SIGKILL)");
}
} // namespace
