// Plays the helper's side for the helper-process tests: what it does is named by its first
// argument. Whatever it reports goes to descriptor 3, the first one it is handed.

#include "isolation/CrashSignals.h"
#include "isolation/ParentTie.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
constexpr int reportFd = 3;

/** Faults at `address`, which comes from the command line so that the compiler cannot see the
    fault; uninstrumented, so that a sanitizer build ends by the fault's signal too. */
__attribute__ ((no_sanitize ("address", "undefined"))) void writeTo (int address)
{
    auto* volatile target = reinterpret_cast<int*> (static_cast<intptr_t> (address));
    *target = 1;
}

void report (const std::string& text)
{
    [[maybe_unused]] const auto written = ::write (reportFd, text.data(), text.size());
}

[[noreturn]] void waitToBeEnded()
{
    for (;;)
        ::pause();
}

/** One line per open descriptor, "<number> <what it refers to>", as /proc shows them. */
int reportOpenDescriptors()
{
    auto* directory = ::opendir ("/proc/self/fd");

    if (directory == nullptr)
        return 65;

    std::string lines;

    while (const auto* entry = ::readdir (directory))
    {
        if (entry->d_name[0] == '.')
            continue;

        const auto fd = std::atoi (entry->d_name);

        if (fd == ::dirfd (directory))
            continue;

        char target[PATH_MAX] = {};
        const auto path = std::string ("/proc/self/fd/") + entry->d_name;
        const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
        lines += std::string (entry->d_name) + " " + (length > 0 ? std::string (target, static_cast<size_t> (length)) : "?") + "\n";
    }

    ::closedir (directory);
    report (lines);
    return 0;
}

/** Starts a program of its own that sleeps until it is killed, as a plug-in that opens a
    browser does, and reports its pid. */
void startChild()
{
    const auto child = ::fork();

    if (child == 0)
        waitToBeEnded();

    report (std::to_string (child) + "\n");
}

/** "<pid> <process group>", then the signals blocked and ignored, as /proc shows them. */
int reportProcessGroupAndSignals()
{
    std::string lines = std::to_string (::getpid()) + " " + std::to_string (::getpgid (0)) + "\n";
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("SigBlk:", 0) == 0 || line.rfind ("SigIgn:", 0) == 0)
            lines += line + "\n";

    report (lines);
    return 0;
}

/** Reads descriptor 4 until its other end closes, as the helper reads its channel. */
int exitWhenHandedPipeCloses()
{
    char byte;

    while (::read (4, &byte, 1) > 0)
        ;

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto number = argc > 2 ? std::atoi (argv[2]) : 0;

    if (mode == "tied")
    {
        // The parent is the one named on the command line if any, else the one HelperProcess
        // put in the environment.
        const auto parent = argc > 2 ? std::optional<pid_t> (number) : quarn::isolation::parentPidFromEnvironment();

        if (! parent.has_value())
            return 65;

        if (! quarn::isolation::tieToParent (*parent))
            return 66;

        report (std::to_string (::getpid()) + "\n");
        waitToBeEnded();
    }

    if (mode == "exit")
        return number;

    // The crashes below are on purpose: no core files for them.
    const rlimit noCore {};
    ::setrlimit (RLIMIT_CORE, &noCore);

    if (mode == "raise")
    {
        ::signal (number, SIG_DFL);
        ::raise (number);
    }

    if (mode == "crash")
        writeTo (number);

    if (mode == "abort")
        std::abort();

    if (mode == "list-fds")
        return reportOpenDescriptors();

    if (mode == "ignore-term")
    {
        ::signal (SIGTERM, SIG_IGN);
        report ("ready\n");
        waitToBeEnded();
    }

    if (mode == "sleep")
        waitToBeEnded();

    if (mode == "start-child")
    {
        startChild();
        waitToBeEnded();
    }

    if (mode == "start-child-and-exit")
    {
        startChild();
        return 0;
    }

    if (mode == "group-and-signals")
        return reportProcessGroupAndSignals();

    if (mode == "exit-when-closed")
        return exitWhenHandedPipeCloses();

    return 64;
}
