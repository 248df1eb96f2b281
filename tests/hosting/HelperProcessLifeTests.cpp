// The helper as a process of the developer's machine: where it lives (a process group of its
// own), what it holds (its two descriptors, kept from what the target starts), and how it ends
// (asked to close, so that the target is destroyed; never waited for while a debugger holds
// it; taking everything it started with it), with the real gdb a developer attaches.

#include "HelperAtHand.h"
#include "support/Gdb.h"
#include "support/LifecycleFixture.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <map>
#include <set>
#include <unistd.h>

namespace
{
using quarn::isInstrumentBuild;
using testkit::Gdb;
using testkit::hasProcessEnded;

/** What a block plays once the target is gone: the input of an effect, an instrument's silence. */
constexpr float playedWithoutTarget = isInstrumentBuild ? 0.0f : 0.25f;

/** What /proc/PID/fd/N links to, in the kernel's words ("pipe:[123]", "/dev/null"). */
juce::String linkOf (int pid, int fd)
{
    char target[4096] = {};
    const auto path = "/proc/" + std::to_string (pid) + "/fd/" + std::to_string (fd);
    const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
    return length > 0 ? juce::String (juce::CharPointer_UTF8 (target)) : juce::String();
}

/** A process's open descriptors and what each refers to. */
std::map<int, juce::String> descriptorsOf (int pid)
{
    std::map<int, juce::String> found;

    for (const auto& entry : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        found[entry.getFileName().getIntValue()] = linkOf (pid, entry.getFileName().getIntValue());

    return found;
}

/** The open flags of descriptor `fd` of `pid`, from /proc/PID/fdinfo (octal there). */
int openFlagsOf (int pid, int fd)
{
    const auto info = juce::File ("/proc/" + juce::String (pid) + "/fdinfo/" + juce::String (fd)).loadFileAsString();
    const auto line = info.fromFirstOccurrenceOf ("flags:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    return (int) std::strtol (line.toRawUTF8(), nullptr, 8);
}

/** The children of `pid` running `program`, from every process's /proc/PID/stat. */
std::vector<int> childrenOf (int pid, const juce::String& program)
{
    std::vector<int> children;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

        if (name == program && fields.size() > 2 && fields[2].getIntValue() == pid)
            children.push_back (entry.getFileName().getIntValue());
    }

    return children;
}

/** Kills a process a failing test left behind. */
struct KilledIfLeft
{
    explicit KilledIfLeft (int p) : pid (p) {}
    ~KilledIfLeft()
    {
        if (pid > 0 && ! hasProcessEnded (pid))
            ::kill (pid, SIGKILL);
    }
    KilledIfLeft (const KilledIfLeft&) = delete;
    KilledIfLeft& operator= (const KilledIfLeft&) = delete;
    const int pid;
};

class HelperLife : public testkit::Lifecycle
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        isolate (*processor);
    }

    /** ISOLATE on, real-time blocks: a block the helper does not answer in time plays without
        it at once, as a host's does, rather than waiting for a helper a debugger holds. */
    static void isolate (MarrowickProcessor& p)
    {
        p.setIsolated (true);
        p.setNonRealtime (false);
        p.prepareToPlay (48000.0, 64);
    }

    /** A new processor in place of one a test let go, as a host's next instance. */
    void makeNewProcessor()
    {
        processor = std::make_unique<MarrowickProcessor>();
        ASSERT_TRUE (testkit::pumpUntil ([this] { return processor->getWindowState().statusText.isNotEmpty(); }));
        processor->addObserver (&observer);
        isolate (*processor);
    }

    /** Loads a bundle with `attributes` and a level parameter the target plays, at 0.25. */
    testkit::TestBundle& loadPlaying (const juce::String& attributes = {})
    {
        auto& bundle = makeBundle (testkit::configWithParameters ({ "gain" }, "audio=\"parameter\" levelParameter=\"gain\" " + attributes));
        EXPECT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().failureReason;
        processor->getAudioPath().skipFadeIn();
        return bundle;
    }

    int helperPid() const { return processor->getWindowState().helperPid; }

    /** Plays blocks, letting the message thread run between them, until `condition` holds. */
    bool playUntil (const std::function<bool()>& condition, int blocks = 5000)
    {
        for (int block = 0; block < blocks && ! condition(); ++block)
        {
            runBlock();
            testkit::pumpFor (1);
        }

        return condition();
    }

    /** A file the target's destructor writes to as it ends (destroyedFile), not there yet. */
    juce::File destroyedFile (const juce::String& name)
    {
        auto file = folder.getFolder().getChildFile (name + ".destroyed");
        file.deleteFile();
        return file;
    }

    /** Whether the target's destructor ran to its end in process `pid`. */
    static bool saysDestroyedIn (const juce::File& file, int pid)
    {
        return juce::StringArray::fromLines (file.loadFileAsString()).contains ("destroyed in " + juce::String (pid));
    }
};

#define SKIP_WITHOUT_GDB()                                          \
    if (const auto why = Gdb::whyUnavailable(); ! why.empty())      \
        GTEST_SKIP() << why;

//==============================================================================
TEST_F (HelperLife, TheHelperRunsInAProcessGroupOfItsOwnWithNoDescriptorOfTheHostsButItsOwnTwo)
{
    // What a careless host leaves open across exec: a pipe and a file, without close-on-exec.
    int leakedPipe[2] = { -1, -1 };
    ASSERT_EQ (::pipe (leakedPipe), 0);
    const auto leakedFile = folder.getFolder().getChildFile ("leaked");
    const auto leakedFileFd = ::open (leakedFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (leakedFileFd, 0);

    loadPlaying();
    const auto pid = helperPid();
    ASSERT_GT (pid, 0);

    ::close (leakedPipe[0]);
    ::close (leakedPipe[1]);
    ::close (leakedFileFd);

    EXPECT_EQ (::getpgid (pid), pid) << "its own group";
    EXPECT_NE (::getpgid (0), pid) << "and not ours";

    // A background job of the host's terminal: one write there under `stty tostop` would stop it.
    const auto ignored = std::stoull (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()
                                          .fromFirstOccurrenceOf ("SigIgn:", false, false).upToFirstOccurrenceOf ("\n", false, false)
                                          .trim().toStdString(), nullptr, 16);

    for (const auto stopSignal : { SIGTTOU, SIGTTIN })
        EXPECT_NE (ignored & (1ull << (stopSignal - 1)), 0u) << "the helper would stop for signal " << stopSignal;

    const auto helpers = descriptorsOf (pid);
    EXPECT_EQ (helpers.at (0), "/dev/null");
    EXPECT_TRUE (helpers.at (3).startsWith ("socket:")) << helpers.at (3);
    EXPECT_TRUE (helpers.at (4).startsWith ("/memfd:marrowick-crash-report")) << helpers.at (4);

    for (const auto own : { 3, 4 })
        EXPECT_NE (openFlagsOf (pid, own) & O_CLOEXEC, 0) << "descriptor " << own << " is for the helper alone, not for what it starts";

    // Pipes and sockets are each one of a kind: one the helper shares with us came from us. None
    // may (its channel is a pair of its own, its crash report a file); 1 and 2 are our stdout
    // and stderr.
    std::set<juce::String> ours;

    for (const auto& [fd, link] : descriptorsOf ((int) ::getpid()))
        if (fd > 2 && (link.startsWith ("pipe:") || link.startsWith ("socket:")))
            ours.insert (link);

    for (const auto& [fd, link] : helpers)
    {
        SCOPED_TRACE ("the helper's descriptor " + juce::String (fd) + ": " + link);

        if (fd > 2)
        {
            EXPECT_EQ (ours.count (link), 0u) << "one of ours";
        }

        EXPECT_NE (link, leakedFile.getFullPathName());
    }
}

TEST_F (HelperLife, WhatTheTargetStartsHoldsNoneOfTheHelpersDescriptorsAndGoesWithTheHelper)
{
    enum class End { unload, unloadWhileHeld, crash };
    struct Case { const char* name; const char* attributes; End end; };

    const Case cases[] = {
        { "the target is unloaded", "", End::unload },
        { "the target is unloaded while gdb holds the helper", "", End::unloadWhileHeld },
        { "the target crashes", "failIn=\"block\" failAfterBlocks=\"5\"", End::crash },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.end == End::unloadWhileHeld && ! Gdb::whyUnavailable().empty())
            continue;

        loadPlaying ("startChild=\"true\" " + juce::String (c.attributes));
        const auto pid = helperPid();

        std::vector<int> children;
        ASSERT_TRUE (testkit::pumpUntil ([&] { return ! (children = childrenOf (pid, "sleep")).empty(); }, 10000))
            << "the target started no program";
        const KilledIfLeft cleanUp (children.front());

        // The framework's own descriptors are the framework's affair; ours are not the program's.
        for (const auto& [fd, link] : descriptorsOf (children.front()))
            for (const auto own : { 3, 4 })
                EXPECT_NE (link, linkOf (pid, own)) << "the program holds the helper's descriptor " << own << " as " << fd;

        if (c.end == End::unload)
        {
            processor->unload();
        }
        else if (c.end == End::unloadWhileHeld)
        {
            // The program is not held: it runs on until the helper, let go, has closed.
            Gdb gdb (pid);
            ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();
            processor->unload();
            EXPECT_FALSE (hasProcessEnded (children.front()));
        }
        else
        {
            ASSERT_TRUE (playUntil ([&] { return processor->getWindowState().statusIsError; }));
        }

        EXPECT_TRUE (testkit::pumpUntil ([&] { return hasProcessEnded (children.front()); }, 15000))
            << "the program the target started outlived its helper";
        EXPECT_TRUE (testkit::pumpUntil ([&] { return hasProcessEnded (pid); }, 15000));
    }
}

TEST_F (HelperLife, AHostThatTakesItsChildrensEndsStillSeesTheSignalThatEndedTheTarget)
{
    // Some hosts ignore SIGCHLD, and the kernel then reaps their children for them.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGCHLD, &ignore, &previous);

    auto& bundle = loadPlaying ("failIn=\"block\" failAfterBlocks=\"5\"");
    processor->setNonRealtime (true);
    const auto failed = playUntil ([&] { return processor->getWindowState().statusIsError; });
    ::sigaction (SIGCHLD, &previous, nullptr);

    ASSERT_TRUE (failed);
    EXPECT_EQ (processor->getWindowState().statusText, "Target crashed: " + bundle.getBundle().getFileName());
    EXPECT_EQ (processor->getWindowState().failureReason.upToFirstOccurrenceOf ("\n", false, false), "Segmentation fault (SIGSEGV)")
        << "from the crash report, as the host took the helper's status";
}

//==============================================================================
TEST_F (HelperLife, AnAssertionUnderADebuggerBreaksIntoThatHelperAloneAndTheHostPlaysOn)
{
    SKIP_WITHOUT_GDB();

    // Another instance's helper, which must not hear of the break either.
    auto other = std::make_unique<MarrowickProcessor>();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return other->getWindowState().statusText.isNotEmpty(); }));
    isolate (*other);
    ASSERT_TRUE (other->load (makeBundle (testkit::configWithParameters ({ "gain" })).getBundle(), nullptr, false));
    const auto otherPid = other->getWindowState().helperPid;

    // Every block asserts; only under a debugger does that break.
    loadPlaying ("failIn=\"block\" failHow=\"assert\"");
    const auto pid = helperPid();

    {
        Gdb gdb (pid);
        ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();
        gdb.continueRunning();

        EXPECT_TRUE (playUntil ([&] { return gdb.getOutput().find ("SIGTRAP") != std::string::npos; }, 30000))
            << "the assertion never broke into gdb:\n" << gdb.getOutput();
    }

    // Let go at the assertion, the target goes on, as does everything else.
    EXPECT_FALSE (hasProcessEnded (pid));
    EXPECT_FALSE (hasProcessEnded (otherPid));
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
    EXPECT_FALSE (other->getWindowState().statusIsError) << other->getWindowState().statusText;
    processor->setNonRealtime (true);
    EXPECT_TRUE (testkit::pumpUntil ([&] { return runBlock().getSample (0, 10) == 0.25f; }, 10000)) << "it plays again";
}

TEST_F (HelperLife, EndingAHelperADebuggerHoldsReturnsAtOnceAndTheTargetIsDestroyedOnceLetGo)
{
    SKIP_WITHOUT_GDB();

    enum class How { unload, instanceGoes, reload, isolateOff };
    struct Case { const char* name; How how; };

    const Case cases[] = {
        { "unloaded", How::unload },
        { "its instance destroyed", How::instanceGoes },
        { "reloaded", How::reload },
        { "ISOLATE switched off", How::isolateOff },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (processor == nullptr)
            makeNewProcessor();

        const auto file = destroyedFile ("held");
        loadPlaying ("destroyedFile=\"" + file.getFullPathName() + "\"");
        const auto pid = helperPid();
        const KilledIfLeft cleanUp (pid);

        {
            Gdb gdb (pid);
            ASSERT_TRUE (gdb.isAttached()) << gdb.getOutput();

            switch (c.how)
            {
                case How::unload:       processor->unload(); break;
                case How::instanceGoes: processor->removeObserver (&observer); processor.reset(); break;
                case How::reload:       processor->reload(); break;
                case How::isolateOff:   processor->setIsolated (false); ASSERT_TRUE (finishBackgroundLoad()); break;
            }

            if (processor != nullptr)
            {
                EXPECT_NE (helperPid(), pid) << "the held helper still runs the target";
            }

            // Deterministic, whatever the machine's speed: gdb holds the helper, so nothing can
            // have reaped it, nor has its target's destructor run.
            EXPECT_TRUE (testkit::isHeldByATracer (pid)) << "the call returned only once the helper had gone";
            EXPECT_FALSE (saysDestroyedIn (file, pid));
        }

        EXPECT_TRUE (testkit::pumpUntil ([&] { return saysDestroyedIn (file, pid); }, 15000)) << "the target was not destroyed";
        EXPECT_TRUE (testkit::pumpUntil ([&] { return hasProcessEnded (pid); }, 15000));

        if (processor != nullptr)
        {
            processor->unload();
            processor->setIsolated (true);
        }
    }
}

//==============================================================================
/** The closing end of a helper, as a session reports it once it was let go. */
struct ClosingReport
{
    struct Told
    {
        juce::String reason;
        std::optional<quarn::isolation::CrashReport> report;
    };

    std::atomic<int> calls { 0 };
    std::promise<Told> first;
};

TEST_F (HelperLife, AHelperThatEndsBadlyAsItClosesIsReportedAsACrash)
{
    using namespace quarn::hosting;
    using namespace quarn::isolation;

    struct Case { const char* name; const char* attributes; bool underGdb; const char* reason; int signal; };

    const Case cases[] = {
        { "it closes cleanly", "", false, nullptr, 0 },
        { "the destructor crashes", "failIn=\"destructor\"", false, "Segmentation fault (SIGSEGV)", SIGSEGV },
        { "the destructor exits", "failIn=\"destructor\" failHow=\"exit\"", false, "Exited with code 3", 0 },
        { "the destructor crashes under gdb", "failIn=\"destructor\"", true, "Segmentation fault (SIGSEGV)", SIGSEGV },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.underGdb && ! Gdb::whyUnavailable().empty())
            continue;

        auto& bundle = makeBundle (testkit::configWithParameters ({ "gain" }, c.attributes), {}, testkit::BuiltTarget::effect);
        auto session = testkit::startHelperWithTargetMade (bundle.getBundle());
        ASSERT_NE (session, nullptr);

        // Prepared, as a host plays it (with no shared memory: no block comes).
        Preparation preparation;
        preparation.sampleRate = 48000.0;
        preparation.maximumBlockSize = 64;
        MessageWriter writer;
        write (writer, preparation);
        ASSERT_EQ (session->request (MessageType::prepare, writer.take(), juce::RelativeTime::seconds (10)).outcome,
                   ControlChannel::Outcome::done);

        const auto pid = session->getPid();
        const KilledIfLeft cleanUp (pid);

        auto closing = std::make_shared<ClosingReport>();
        session->onFailureWhileClosing ([closing] (const juce::String& reason, const std::optional<CrashReport>& report)
        {
            if (closing->calls++ == 0)
                closing->first.set_value ({ reason, report });
        });

        std::optional<Gdb> gdb;

        if (c.underGdb)
        {
            gdb.emplace (pid);
            ASSERT_TRUE (gdb->isAttached()) << gdb->getOutput();
            gdb->continueRunning();
        }

        session.reset();

        if (gdb.has_value())
        {
            // A debugger attached catches the crash where it happens; let go, it is reported.
            EXPECT_TRUE (gdb->waitForOutput ("SIGSEGV", 30000)) << gdb->getOutput();
            gdb.reset();
        }

        auto told = closing->first.get_future();

        if (c.reason == nullptr)
        {
            EXPECT_TRUE (testkit::pumpUntil ([&] { return ! juce::File ("/proc/" + juce::String (pid)).exists(); }, 15000));
            EXPECT_EQ (told.wait_for (std::chrono::milliseconds (500)), std::future_status::timeout) << "a clean close told as a failure";
            continue;
        }

        ASSERT_EQ (told.wait_for (std::chrono::seconds (15)), std::future_status::ready);
        const auto [reason, report] = told.get();
        EXPECT_EQ (reason, c.reason);
        EXPECT_EQ (report.has_value() ? report->signal : 0, c.signal);
        EXPECT_EQ (closing->calls.load(), 1);
    }
}
TEST_F (HelperLife, ACrashInTheDestructorOfAReloadedBuildShowsWhereItCrashedOverTheNextBuild)
{
    // The developer rebuilds: the old build's destructor crashes in its helper once the new one
    // runs, and the status shows it, with the frame of the destructor looked up in the copy the
    // old build ran from, which stays until its helper is gone.
    auto& bundle = loadPlaying ("failIn=\"destructor\"");
    ASSERT_TRUE (playUntil ([&] { return processor->hostedInstance() != nullptr; }, 1));
    bundle.rewriteConfig (testkit::configWithParameters ({ "gain" }, "audio=\"parameter\" levelParameter=\"gain\""));
    processor->reloadInBackground();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! processor->isLoadUnderWay(); }, 20000));

    ASSERT_TRUE (playUntil ([&] { return processor->getWindowState().statusIsError; }));
    EXPECT_EQ (processor->getWindowState().statusText, "Target crashed: " + bundle.getBundle().getFileName());
    EXPECT_TRUE (processor->getWindowState().failureReason.startsWith ("Segmentation fault (SIGSEGV) as it closed"))
        << processor->getWindowState().failureReason;
    EXPECT_NE (processor->hostedInstance(), nullptr) << "the new build plays on";

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getWindowState().failureReason.contains ("\n"); }, 10000));
    EXPECT_TRUE (processor->getWindowState().failureReason.contains ("TestTargetProcessor.cpp:"))
        << "the frame's function and line: " << processor->getWindowState().failureReason;
    EXPECT_TRUE (testkit::pumpUntil ([&] { return testkit::privateCopyNames().size() == 1; }, 10000))
        << "and the old copy is gone once its helper is";
}
} // namespace
