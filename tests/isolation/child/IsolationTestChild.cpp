// Plays the helper's side for the helper-process tests: what it does is named by its first
// argument. Whatever it reports goes to descriptor 3, the first one it is handed. Run as
// "addr2line", it plays that instead: it lists the descriptors it was given.

#include "isolation/CrashReporter.h"
#include "isolation/CrashSignals.h"
#include "isolation/ParentTie.h"
#include "isolation/RealtimeScheduling.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

// libgcc's registry of frame information for code the loader does not know (a JIT's).
extern "C" void __register_frame_info (const void* begin, void* object);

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

//==============================================================================
// Ways to crash for the crash reporter, each in a function of its own that its report names.

/** Inlined even in a Debug build, as an optimising build inlines small functions. */
__attribute__ ((always_inline, no_sanitize ("address", "undefined"))) inline void writeThroughInlinedCode (int address)
{
    auto* volatile target = reinterpret_cast<int*> (static_cast<intptr_t> (address));
    *target = 1;
}

__attribute__ ((noinline, no_sanitize ("address", "undefined"))) void crashInInlinedCode (int address)
{
    writeThroughInlinedCode (address);
    asm volatile ("" ::: "memory");
}

__attribute__ ((noinline)) void abortFromHere()
{
    std::abort();
}

/** The system's unwinder takes its lock and then reads frame information registered at memory
    that is gone: it faults with its lock taken, and any later use of it (backtrace()) waits on
    that lock for ever. */
__attribute__ ((noinline)) void unwindOverABrokenFrameRegistry()
{
    alignas (16) static unsigned char object[256]; // libgcc's struct object, which it fills in
    auto* frames = static_cast<std::uint32_t*> (::mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    frames[0] = 16; // an entry's length: not the empty list, which is not registered
    __register_frame_info (frames, object);
    ::munmap (frames, 4096);

    void* addresses[8];
    ::backtrace (addresses, 8);
}

std::atomic<int> threadsReady { 0 };

__attribute__ ((noinline)) void crashTogether (int threads)
{
    ++threadsReady;

    while (threadsReady.load() < threads) {}

    writeTo (0);
}

[[noreturn]] void crashInThreadsAtOnce()
{
    constexpr int threads = 8;
    std::vector<std::thread> running;

    for (int i = 0; i < threads; ++i)
        running.emplace_back ([] { crashTogether (threads); });

    for (;;)
        ::pause();
}

/** A memory map far longer than a pipe's buffer: the same page of a file mapped many times,
    each a mapping of its own. */
__attribute__ ((noinline)) void crashWithManyMappings()
{
    const auto self = ::open ("/proc/self/exe", O_RDONLY | O_CLOEXEC);

    for (int i = 0; i < 20000; ++i)
        ::mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE, self, 0);

    writeTo (0);
}

__attribute__ ((noinline)) void spinForEver()
{
    for (volatile int spins = 0;; spins = spins + 1) {}
}

/** The crash reporter on descriptor 3, then the crash named by `how`. */
int crashReported (const std::string& how)
{
    quarn::isolation::CrashReporter::install (reportFd);

    if (how == "inlined")
        crashInInlinedCode (0);
    else if (how == "abort")
        abortFromHere();
    else if (how == "unwinder-lock")
        unwindOverABrokenFrameRegistry();
    else if (how == "threads")
        crashInThreadsAtOnce();
    else if (how == "many-mappings")
        crashWithManyMappings();

    if (how == "realtime-spin")
    {
        const quarn::isolation::RealtimeScheduling scheduling;
        quarn::isolation::CrashReporter::setRealtimeLimit (scheduling.getRunLimit().soft);

        if (! scheduling.isGranted())
            return 70;

        spinForEver();
    }

    return 64;
}

[[noreturn]] void waitToBeEnded()
{
    for (;;)
        ::pause();
}

/** One line per open descriptor, "<number> <what it refers to>", as /proc shows them. */
std::string listOpenDescriptors()
{
    auto* directory = ::opendir ("/proc/self/fd");

    if (directory == nullptr)
        return {};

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
    return lines;
}

int reportOpenDescriptors()
{
    const auto lines = listOpenDescriptors();

    if (lines.empty())
        return 65;

    report (lines);
    return 0;
}

/** As addr2line: the descriptors it was given, into the file the test names. */
int listDescriptorsAsAddr2line()
{
    const auto lines = listOpenDescriptors();
    const auto* path = std::getenv ("MARROWICK_FAKE_ADDR2LINE_REPORT");
    const auto file = path != nullptr ? ::open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;

    if (file < 0)
        return 65;

    [[maybe_unused]] const auto written = ::write (file, lines.data(), lines.size());
    ::close (file);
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

    if (const std::string name = argv[0]; name.size() >= 9 && name.compare (name.size() - 9, 9, "addr2line") == 0)
        return listDescriptorsAsAddr2line();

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

    if (mode == "report")
        return crashReported (argc > 2 ? argv[2] : "");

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
