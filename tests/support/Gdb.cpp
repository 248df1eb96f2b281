/*
 * Spawns gdb with a pipe on its input and one on its output, then drives it by writing commands
 * and searching what it prints. The constructor starts a reader thread that appends gdb's output
 * to one growing string under a lock; run() and waitForOutput() sleep on a condition variable
 * until the wanted text is in it. Attach and stop states are read from /proc, not from gdb's
 * messages. letGo() ends gdb first and joins the reader after.
 */
#include "Gdb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testkit
{
namespace
{
using Clock = std::chrono::steady_clock;

// Returns what follows the colon, leading whitespace included: "TracerPid:\t812" gives "\t812".
// The result is empty if the process is gone or has no such field.
std::string statusField (pid_t pid, const std::string& field)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return line.substr (field.size() + 1);

    return {};
}

char processState (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces and parentheses, so the state is looked for
    // after the last one: "42 (a) b) t 1" gives 't'. A process that is gone leaves the text empty,
    // which gives '\0'.
    const auto afterName = text.rfind (')');
    return afterName != std::string::npos && afterName + 2 < text.size() ? text[afterName + 2] : '\0';
}

bool isOnPath (const std::string& program)
{
    std::istringstream path (::getenv ("PATH") != nullptr ? ::getenv ("PATH") : "/usr/bin:/bin");

    for (std::string folder; std::getline (path, folder, ':');)
        if (::access ((folder + "/" + program).c_str(), X_OK) == 0)
            return true;

    return false;
}
} // namespace

bool isHeldByATracer (pid_t pid)
{
    // Lower-case 't' is a stop under a tracer; a process stopped by job control shows 'T' instead.
    return processState (pid) == 't';
}

bool hasProcessEnded (pid_t pid)
{
    const auto state = processState (pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

//==============================================================================
std::string Gdb::whyUnavailable()
{
    if (! isOnPath ("gdb"))
        return "gdb is not installed (Debian's gdb package)";

    std::ifstream scope ("/proc/sys/kernel/yama/ptrace_scope");
    int level = 0;

    // Without Yama the file is missing and level stays 0, so neither test applies. Root passes
    // this one at level 3 and is turned away by the next.
    if (scope >> level; level >= 2 && ::geteuid() != 0)
        return "Yama's ptrace_scope is " + std::to_string (level) + ": only root may attach a debugger";

    if (level == 3)
        return "Yama's ptrace_scope is 3: no debugger may attach";

    return {};
}

Gdb::Gdb (pid_t pid, int timeoutMs) : debugged (pid)
{
    int toGdb[2], fromGdb[2];

    if (::pipe2 (toGdb, O_CLOEXEC) != 0)
        return;

    if (::pipe2 (fromGdb, O_CLOEXEC) != 0)
    {
        ::close (toGdb[0]);
        ::close (toGdb[1]);
        return;
    }

    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init (&files);
    ::posix_spawn_file_actions_adddup2 (&files, toGdb[0], 0);
    ::posix_spawn_file_actions_adddup2 (&files, fromGdb[1], 1);
    ::posix_spawn_file_actions_adddup2 (&files, fromGdb[1], 2);

    const auto pidText = std::to_string (pid);
    // The -iex settings take effect before the attach. Paging or a confirmation would wait for an
    // answer nobody types, and wrapped lines could split a text that waitForOutput() looks for.
    std::vector<std::string> arguments { "gdb", "-q", "-nx", "-nh",
                                         "-iex", "set pagination off", "-iex", "set confirm off", "-iex", "set width 0",
                                         "-p", pidText };
    std::vector<char*> argv;

    // argv points into these strings, so `arguments` must stay unchanged until the spawn.
    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);
    const auto spawned = ::posix_spawnp (&gdb, "gdb", &files, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&files);
    ::close (toGdb[0]);
    ::close (fromGdb[1]);
    input = toGdb[1];
    output = fromGdb[0];

    if (spawned != 0)
    {
        gdb = -1;
        // Makes run(), continueRunning() and letGo() return at once, so that the -1 never reaches
        // kill(), where it would mean every process.
        gone = true;
        printed = "could not start gdb";
        return;
    }

    reader = std::thread ([this] { readOutput(); });

    // The prompt comes back once the attach is done, or has failed.
    attached = run ("echo", timeoutMs) && statusField (pid, "TracerPid").find (std::to_string (gdb)) != std::string::npos;
}

Gdb::~Gdb()
{
    letGo();
}

void Gdb::readOutput()
{
    char buffer[4096];

    for (;;)
    {
        // Read without the lock, since this can block for as long as gdb is silent.
        const auto got = ::read (output, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        const std::lock_guard<std::mutex> guard (outputLock);

        if (got <= 0)
        {
            // Wakes the waiters early: once gdb's output has ended, no further text can come.
            outputEnded = true;
            outputChanged.notify_all();
            return;
        }

        printed.append (buffer, static_cast<size_t> (got));
        outputChanged.notify_all();
    }
}

void Gdb::write (const std::string& text)
{
    // A pipe may take only part of the text, so `done` counts what has gone through.
    for (size_t done = 0; done < text.size();)
    {
        const auto written = ::write (input, text.data() + done, text.size() - done);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        done += static_cast<size_t> (written);
    }
}

std::string Gdb::getOutput() const
{
    const std::lock_guard<std::mutex> guard (outputLock);
    return printed;
}

// Searches everything printed since the start, so a text from an earlier command matches at once.
bool Gdb::waitForOutput (const std::string& text, int timeoutMs)
{
    std::unique_lock<std::mutex> guard (outputLock);
    return outputChanged.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                                   [&] { return printed.find (text) != std::string::npos || outputEnded; })
           && printed.find (text) != std::string::npos;
}

// True means that gdb got past the command, not that the command succeeded. The number in the
// marker keeps a late one, from a run that timed out, from answering for this one.
bool Gdb::run (const std::string& command, int timeoutMs)
{
    if (gone)
        return false;

    // gdb reads its input one command at a time: the marker is printed once the command before
    // it is done, which for a `continue` is once the process has stopped again.
    const auto marker = "@@marrowick-gdb-" + std::to_string (++markers) + "@@";
    write (command + "\necho " + marker + "\\n\n");
    return waitForOutput (marker, timeoutMs);
}

void Gdb::continueRunning()
{
    if (gone)
        return;

    write ("continue\n");
    // Stays set even after the process stops again, which is why letGo() also checks the actual
    // state.
    running = true;
}

void Gdb::letGo()
{
    if (gone)
        return;

    // Set before the work, so the destructor does nothing after an explicit letGo().
    gone = true;

    // A SIGINT to gdb stops a process that runs, and gdb is back at its prompt.
    if (running && ! isHeldByATracer (debugged))
        ::kill (gdb, SIGINT);

    write ("detach\nquit\n");
    ::close (input);

    const auto deadline = Clock::now() + std::chrono::seconds (30);
    int status = 0;

    while (::waitpid (gdb, &status, WNOHANG) == 0)
    {
        if (Clock::now() > deadline)
        {
            ::kill (gdb, SIGKILL); // a tracer's end lets its process go too
            ::waitpid (gdb, &status, 0);
            break;
        }

        ::usleep (10000);
    }

    // The reader leaves its loop when gdb's end of the pipe closes, so it is joined after gdb has
    // ended and before `output` is closed.
    if (reader.joinable())
        reader.join();

    ::close (output);
}
} // namespace testkit
