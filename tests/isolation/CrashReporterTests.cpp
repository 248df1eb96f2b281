// A helper's crash reported by its own handler, into the file our plug-in reads once it has
// ended: every crash gives a whole report and ends the process by its signal, even where the
// system's unwinder would hang, several threads crash at once, or the memory map is long; and
// the frames are looked up with the real addr2line, inlined callers and all.

#include "isolation/CrashReport.h"
#include "isolation/FrameLookUp.h"
#include "isolation/CrashReportFile.h"
#include "isolation/HelperProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using namespace quarn::isolation;

constexpr auto childPath = MARROWICK_ISOLATION_TEST_CHILD;

/** Bounds for waits whose outcome is checked; generous, since the machine may be busy. */
constexpr auto patience = 20s;

struct Crash
{
    std::optional<int> waitStatus; // none: it did not end within patience
    std::string text;
};

Crash crashChild (const std::string& how)
{
    const auto file = CrashReportFile::create();
    EXPECT_TRUE (file.isValid()) << file.getError();
    auto started = HelperProcess::start ({ childPath, { "report", how }, { file.descriptor() } }, nullptr);
    EXPECT_NE (started.process, nullptr) << started.error;

    if (started.process == nullptr)
        return {};

    Crash crash;

    if (started.process->waitForEnd (patience))
        crash.waitStatus = started.process->getWaitStatus();

    started.process.reset(); // ends it, if it hangs
    crash.text = file.read (CrashReport::maxBytes);
    return crash;
}

std::string fileNameOf (const std::string& path)
{
    return std::filesystem::path (path).filename().string();
}

/** The lines a developer reads, the child's frames counting as the target's. */
std::vector<std::string> describe (const CrashReport& report)
{
    const auto modules = OpenedModules::open (report.frames);
    const auto symbols = lookUpFrames (report.frames, modules, std::chrono::steady_clock::now() + patience);
    return describeCrash (report, symbols, [] (const std::string& module) { return fileNameOf (module) == fileNameOf (childPath); });
}

std::string joined (const std::vector<std::string>& lines)
{
    std::string text;

    for (const auto& line : lines)
        text += line + "\n";

    return text;
}

/** A line naming `function` of the child, with its source line and its offset in the child. */
std::regex frameOf (const std::string& function)
{
    return std::regex ("(^|\n)" + function + " at /.*/IsolationTestChild\\.cpp:[0-9]+ \\(" + fileNameOf (childPath)
                       + "\\+0x[0-9a-f]+\\)\n");
}

size_t count (const std::string& text, const std::string& what)
{
    size_t found = 0;

    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
        ++found;

    return found;
}

TEST (CrashReporter, EveryCrashIsReportedWholeOnceAndEndsTheProcessByItsSignal)
{
    struct Case
    {
        const char* how;
        int signal;
        const char* function; // the frame of the child's that the lines name
    };

    const Case cases[] = {
        { "inlined", SIGSEGV, "(\\(anonymous namespace\\)::)?writeThroughInlinedCode(\\(int\\))?" },
        { "abort", SIGABRT, "\\(anonymous namespace\\)::abortFromHere\\(\\)" },
        { "unwinder-lock", SIGSEGV, "\\(anonymous namespace\\)::unwindOverABrokenFrameRegistry\\(\\)" },
        { "threads", SIGSEGV, "\\(anonymous namespace\\)::crashTogether\\(int\\)" },
        { "many-mappings", SIGSEGV, "\\(anonymous namespace\\)::crashWithManyMappings\\(\\)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        const auto crash = crashChild (c.how);
        ASSERT_TRUE (crash.waitStatus.has_value()) << "it never ended; it reported:\n" << crash.text.substr (0, 2000);
        ASSERT_TRUE (WIFSIGNALED (*crash.waitStatus)) << *crash.waitStatus;
        EXPECT_EQ (WTERMSIG (*crash.waitStatus), c.signal);
        EXPECT_EQ (count (crash.text, "signal "), 1u) << "one report, of one thread";

        const auto report = CrashReport::read (crash.text);
        ASSERT_TRUE (report.has_value()) << crash.text.substr (0, 2000);
        EXPECT_EQ (report->signal, c.signal);
        EXPECT_TRUE (report->complete) << crash.text.substr (crash.text.size() - std::min<size_t> (crash.text.size(), 2000));

        const auto lines = joined (describe (*report));
        EXPECT_TRUE (std::regex_search (lines, frameOf (c.function))) << lines;
    }
}

TEST (CrashReporter, AFunctionInlinedIntoItsCallerIsShownWithTheCallerOnALineOfItsOwn)
{
    const auto crash = crashChild ("inlined");
    const auto report = CrashReport::read (crash.text);
    ASSERT_TRUE (report.has_value());
    const auto lines = joined (describe (*report));

    // The names are as the debug information has them: addr2line gives an inlined function's
    // and its callers' without their namespace and parameters.
    const std::regex inlined ("(^|\n)(\\(anonymous namespace\\)::)?writeThroughInlinedCode(\\(int\\))? at /.*/IsolationTestChild\\.cpp:[0-9]+ "
                              "\\(" + fileNameOf (childPath) + "\\+0x[0-9a-f]+\\)\n"
                              "  inlined into (\\(anonymous namespace\\)::)?crashInInlinedCode(\\(int\\))? at /.*/IsolationTestChild\\.cpp:[0-9]+\n"
                              "\\(anonymous namespace\\)::crashReported\\(");
    EXPECT_TRUE (std::regex_search (lines, inlined)) << lines;
}

TEST (CrashReporter, AManyMappingsReportHoldsAllOfItsMemoryMap)
{
    const auto crash = crashChild ("many-mappings");
    EXPECT_GE (count (crash.text, " " + std::string (childPath) + "\n"), 20000u) << "its mappings of the child, each on a line";
    EXPECT_GT (crash.text.size(), size_t (1) << 20) << "more than a pipe's buffer would hold";
}

/** Whether this process may give a thread real-time priority, as the child, which runs with our
    limits and capabilities, asks for. */
bool realtimePriorityIsGranted()
{
    bool granted = false;
    std::thread probe ([&] {
        sched_param parameters {};
        parameters.sched_priority = 1;
        granted = ::sched_setscheduler (0, SCHED_FIFO, &parameters) == 0;
    });
    probe.join();
    return granted;
}

TEST (CrashReporter, ARealtimeThreadThatRunsWithoutAPauseIsEndedWhereItLoopedAndSaysForHowLong)
{
    if (! realtimePriorityIsGranted())
        GTEST_SKIP() << "this machine grants no real-time priority (no rtprio limit, no CAP_SYS_NICE)";

    const auto crash = crashChild ("realtime-spin");
    ASSERT_TRUE (crash.waitStatus.has_value()) << "the kernel did not end it";
    ASSERT_TRUE (WIFSIGNALED (*crash.waitStatus)) << "exited with " << WEXITSTATUS (*crash.waitStatus);
    EXPECT_EQ (WTERMSIG (*crash.waitStatus), SIGXCPU);

    const auto report = CrashReport::read (crash.text);
    ASSERT_TRUE (report.has_value()) << crash.text.substr (0, 2000);
    EXPECT_TRUE (report->complete);
    EXPECT_EQ (describeRealtimeOverrun (*report), "Its audio thread ran without a pause for 0.3 s");

    const auto lines = joined (describe (*report));
    EXPECT_TRUE (std::regex_search (lines, frameOf ("\\(anonymous namespace\\)::spinForEver\\(\\)"))) << lines;
}

//==============================================================================
TEST (CrashReport, Addr2lineGetsItsModuleItsOutputAndNothingElseOfOurs)
{
    // addr2line as the child plays it, first on the PATH.
    const auto folder = std::filesystem::temp_directory_path() / ("marrowick-fake-addr2line-" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder);
    std::filesystem::create_symlink (childPath, folder / "addr2line");
    const auto listing = folder / "descriptors";
    const std::string previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (folder.string() + ":" + previousPath).c_str(), 1);
    ::setenv ("MARROWICK_FAKE_ADDR2LINE_REPORT", listing.c_str(), 1);

    // A descriptor the host left open without close-on-exec, as hosts do.
    const auto leaked = ::open ("/dev/zero", O_RDONLY);
    ASSERT_GE (leaked, 0);

    const std::vector<CrashReport::Frame> frames { { childPath, 0x1000 } };
    const auto modules = OpenedModules::open (frames);
    ASSERT_EQ (modules.files.size(), 1u);
    lookUpFrames (frames, modules, std::chrono::steady_clock::now() + patience);

    ::close (leaked);
    ::setenv ("PATH", previousPath.c_str(), 1);
    ::unsetenv ("MARROWICK_FAKE_ADDR2LINE_REPORT");

    std::ifstream in (listing);
    std::map<int, std::string> descriptors;

    for (std::string line; std::getline (in, line);)
        descriptors[std::stoi (line)] = line.substr (line.find (' ') + 1);

    std::filesystem::remove_all (folder);

    ASSERT_EQ (descriptors.size(), 4u) << "0, 1, 2 and 3 only";
    EXPECT_EQ (descriptors[0], "/dev/null");
    EXPECT_EQ (descriptors[1].rfind ("pipe:", 0), 0u) << descriptors[1];
    EXPECT_EQ (descriptors[2], "/dev/null");
    EXPECT_EQ (descriptors[3], std::filesystem::canonical (childPath).string());
}

TEST (CrashReport, OnlyRegularFilesAreOpenedAsModulesAndNoOpenWaits)
{
    const auto folder = std::filesystem::temp_directory_path() / ("marrowick-modules-" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder);
    const auto regular = folder / "A.so", fifo = folder / "B.so", path = folder / "C.so";
    std::ofstream (regular) << "not an ELF file, but a file";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    const auto opened = OpenedModules::open ({ { regular, 0 }, { fifo, 0 }, { folder, 0 }, { "/dev/null", 0 } });
    ASSERT_EQ (opened.files.size(), 1u);
    EXPECT_EQ (opened.files[0].first, regular.string());

    // The path a frame names turns into a FIFO and back, as fast as it can: whatever it is when
    // it is opened, the open never waits for a writer.
    std::filesystem::copy_file (regular, path);
    std::atomic<bool> swapping { true };
    std::thread swapper ([&]
    {
        while (swapping)
            ::renameat2 (AT_FDCWD, path.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
    });

    auto opening = std::async (std::launch::async, [&]
    {
        size_t openedAsFile = 0;

        for (int i = 0; i < 20000; ++i)
            openedAsFile += OpenedModules::open ({ { path, 0 } }).files.size();

        return openedAsFile;
    });

    const auto finished = opening.wait_for (patience) == std::future_status::ready;
    swapping = false;
    swapper.join();

    if (! finished)
    {
        // Lets the open that waits go on, as a writer would.
        for (const auto& name : { path, fifo })
            ::close (::open (name.c_str(), O_WRONLY | O_NONBLOCK));
    }

    EXPECT_TRUE (finished) << "an open waited for a FIFO's writer";
    EXPECT_GT (opening.get(), 0u) << "and the regular file was opened when it was one";
    std::filesystem::remove_all (folder);
}
} // namespace
