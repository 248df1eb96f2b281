// Every reload opens a new private copy's module. Once no instance made from a copy is left,
// its module is closed and the copy deleted, so that memory and disk stay flat over a day of
// rebuilds, and what the target started of its own (threads, timers) has ended first. A module
// is never closed under an instance made from it, not even by the framework shutting down with
// our last instance, nor under a thread it leaves running after its exit: that one stays mapped.
// Whose a thread is, is told by what its creation recorded, not by what its stack holds; the
// module's own threads are waited for on a thread of ours, not in the message thread's turn;
// and only the copy's own binary closes, what it brought in from the system stays.

#include "support/LifecycleFixture.h"
#include "support/ModuleClosing.h"
#include "support/TargetState.h"
#include "state/MarrowickSettings.h"

#include "hosting/HostedModules.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
/** The framework's shutdown, as the plug-in wrapper's last component runs it when it goes. */
void shutTheFrameworkDown()
{
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
}

/** What a host does when it closes a project on its own thread: destroys its last instance of
    us there while its UI thread (here the message thread) waits for it, so that our targets are
    left to the message thread, and the framework shuts down right after, on that host thread or
    (`shutDownOnTheHostThread` false) once the UI thread goes on. The target's own threads run
    meanwhile. Exits 0 when the process lives through it; a module closed under its instance
    kills it. */
[[noreturn]] void closeTheProjectFromAHostThread (bool shutDownOnTheHostThread)
{
    {
        testkit::TemporaryFolder folder;
        const testkit::TestBundle bundle (testkit::ownKindOfTarget(), folder.getFolder(), "<testtarget busyInBackground=\"true\"/>", "Busy");
        auto processor = std::make_unique<MarrowickProcessor>();
        processor->prepareToPlay (48000.0, 64);

        if (! processor->load (bundle.getBundle(), nullptr, false))
        {
            std::cerr << "the target did not load: " << processor->getWindowState().statusText << std::endl;
            std::exit (2);
        }

        std::thread hostThread ([&]
        {
            processor.reset();

            if (shutDownOnTheHostThread)
                shutTheFrameworkDown();
        });

        hostThread.join();

        if (! shutDownOnTheHostThread)
            shutTheFrameworkDown();

        juce::Thread::sleep (300);
    }

    std::exit (0);
}

TEST (ModuleClosingDeathTest, AProjectClosedOnAHostThreadLeavesNoModuleClosedUnderItsTarget)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe"); // a child process that starts afresh

    for (const auto onTheHostThread : { true, false })
        EXPECT_EXIT (closeTheProjectFromAHostThread (onTheHostThread), ::testing::ExitedWithCode (0), "")
            << (onTheHostThread ? "the framework shut down on the host's thread" : "the framework shut down on the message thread");
}

/** Whether a binary of `copy` is still mapped into this process, its files gone. */
bool mappedWithItsFilesGone (const juce::File& copy)
{
    const auto prefix = copy.getFullPathName() + "/";
    juce::StringArray maps;
    maps.addLines (juce::File ("/proc/self/maps").loadFileAsString());

    return std::any_of (maps.begin(), maps.end(), [&] (const juce::String& line) { return line.contains (prefix) && line.endsWith (" (deleted)"); });
}

/** Keeps what is written to the log. */
struct RecordingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override { messages.add (message); }

    juce::StringArray messages;
};

/** Loads a build that starts a thread its module's exit leaves running, takes it out of
    service with `end`, and lives on while that thread runs. Exits 0 when the build's module
    stayed mapped, its copy's files went, and the log said so once, however many such builds
    end; a module closed under its thread kills the process. */
[[noreturn]] void endABuildWhoseThreadStrays (const std::function<void (MarrowickProcessor&)>& end)
{
    RecordingLogger log;
    juce::Logger::setCurrentLogger (&log);
    juce::String problem;

    {
        testkit::TemporaryFolder folder;
        const testkit::TestBundle bundle (testkit::ownKindOfTarget(), folder.getFolder(), "<testtarget strayThread=\"true\"/>", "Stray");
        MarrowickProcessor processor;
        processor.prepareToPlay (48000.0, 64);

        if (! processor.load (bundle.getBundle(), nullptr, false))
        {
            std::cerr << "the target did not load: " << processor.getWindowState().statusText << std::endl;
            std::exit (2);
        }

        const auto copy = processor.getLoadedCopy();
        end (processor);
        testkit::pumpUntil ([&] { return processor.getTargetHost().getRetiringCount() == 0; });

        // The grace its thread is given runs on a thread of ours, after the message thread's turn.
        if (juce::hostedModulesBeingClosed() == 0)
            problem << "the module was closed or kept within the message thread's turn. ";

        if (! testkit::waitForModulesToClose())
            problem << "the module's closing never ended. ";

        juce::Thread::sleep (200); // the thread wakes up every few milliseconds meanwhile

        if (! mappedWithItsFilesGone (copy))
            problem << copy.getFullPathName() << " is not mapped as a copy whose files are gone. ";
    } // after a reload, the build running then is the second to stay

    if (! testkit::waitForModulesToClose())
        problem << "the last module's closing never ended. ";

    juce::Logger::setCurrentLogger (nullptr);
    const auto said = std::count_if (log.messages.begin(), log.messages.end(), [] (const juce::String& message)
    {
        return message.contains ("stays loaded") && message.contains ("thread");
    });

    if (said != 1)
        problem << "the log said " << (int) said << " times that a copy stays for its thread: " << log.messages.joinIntoString (" | ");

    std::cerr << problem << std::endl;
    std::exit (problem.isEmpty() ? 0 : 3);
}

TEST (ModuleClosingDeathTest, ABuildWhoseThreadOutlivesItsModuleStaysMappedAndTheProcessGoesOn)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const std::pair<const char*, std::function<void (MarrowickProcessor&)>> endings[] {
        { "an unload", [] (MarrowickProcessor& processor) { processor.unload(); } },
        { "a reload", [] (MarrowickProcessor& processor) { processor.reload(); } },
    };

    for (const auto& [name, end] : endings)
        EXPECT_EXIT (endABuildWhoseThreadStrays (end), ::testing::ExitedWithCode (0), "") << name;
}

/** Unloads a build whose thread strays, and shuts the framework down, as a host does when it
    unloads our plug-in's last instance, while the module still waits for that thread. Exits 0
    when the shutdown decided the module at once (kept mapped, its thread being alive) and the
    process goes on; a module closed under its thread kills it. */
[[noreturn]] void shutDownWhileABuildWaitsForItsThread()
{
    juce::String problem;
    juce::File copy;

    {
        testkit::TemporaryFolder folder;
        const testkit::TestBundle bundle (testkit::ownKindOfTarget(), folder.getFolder(), "<testtarget strayThread=\"true\"/>", "Stray");
        MarrowickProcessor processor;

        if (! processor.load (bundle.getBundle(), nullptr, false))
        {
            std::cerr << "the target did not load: " << processor.getWindowState().statusText << std::endl;
            std::exit (2);
        }

        copy = processor.getLoadedCopy();
        processor.unload();

        if (juce::hostedModulesBeingClosed() == 0)
            problem << "the module was decided before the shutdown. ";
    }

    shutTheFrameworkDown();

    if (juce::hostedModulesBeingClosed() != 0)
        problem << "the shutdown left a module on its way. ";

    if (! mappedWithItsFilesGone (copy))
        problem << copy.getFullPathName() << " is not mapped as a copy whose files are gone. ";

    juce::Thread::sleep (200); // the thread wakes up every few milliseconds meanwhile
    std::cerr << problem << std::endl;
    std::exit (problem.isEmpty() ? 0 : 3);
}

TEST (ModuleClosingDeathTest, AShutdownDecidesAModuleThatStillWaitsForItsThreadAtOnce)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (shutDownWhileABuildWaitsForItsThread(), ::testing::ExitedWithCode (0), "");
}

using testkit::Lifecycle;

using ModuleRelease = Lifecycle;

/** A host thread started as a DAW starts its audio thread (with pthread_create), that waits
    until it is let go. A buffer in its outermost frame, which it only partly uses, holds in the
    part it never wrote what glibc's reuse of an ended thread's stack leaves there: a return
    address into a module's code. The thread writes that word itself, since which old words a
    reused stack keeps depends on the threads that had it before. */
class HostThreadWithAStaleWord
{
public:
    explicit HostThreadWithAStaleWord (uintptr_t wordToLeave) : staleWord (wordToLeave)
    {
        started = ::pthread_create (&thread, nullptr, &run, this) == 0;
        EXPECT_TRUE (started && isWaiting.wait (10000)) << "the host thread did not start";
    }

    ~HostThreadWithAStaleWord()
    {
        letGo.signal();

        if (started)
            ::pthread_join (thread, nullptr);
    }

private:
    static void* run (void* self)
    {
        auto& host = *static_cast<HostThreadWithAStaleWord*> (self);
        volatile uintptr_t buffer[512];

        for (size_t i = 0; i < 256; ++i)
            buffer[i] = i; // the part it uses

        for (size_t i = 256; i < 512; ++i)
            buffer[i] = host.staleWord; // nearer its outermost frame: what the stack held before

        host.isWaiting.signal();
        host.letGo.wait();
        return reinterpret_cast<void*> (buffer[0]);
    }

    const uintptr_t staleWord;
    juce::WaitableEvent isWaiting, letGo;
    pthread_t thread {};
    bool started = false;
};

/** An address in the code of the module opened from `copy`, where a return address into it
    would point. */
uintptr_t anAddressInTheCodeOf (const juce::File& copy)
{
    const auto binaries = copy.findChildFiles (juce::File::findFiles, true, "*.so");
    auto* module = binaries.isEmpty() ? nullptr : ::dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    auto* entry = module != nullptr ? ::dlsym (module, "GetPluginFactory") : nullptr;

    if (module != nullptr)
        ::dlclose (module);

    EXPECT_NE (entry, nullptr) << "no module is open from " << copy.getFullPathName();
    return reinterpret_cast<uintptr_t> (entry) + 16;
}

TEST_F (ModuleRelease, AModuleClosesOnceNoThreadOfItsOwnRunsWhateverElseRuns)
{
    struct Case
    {
        const char* name;
        const char* config;
        bool hostThreadWithAStaleWord;
    };

    const Case cases[] {
        { "a host thread started after the load, a stale word of the module's code on its stack", "<testtarget/>", true },
        { "a thread of the module's that ends a while after the module's exit", "<testtarget lingeringThreadMs=\"400\"/>", false },
        { "both", "<testtarget busyInBackground=\"true\" lingeringThreadMs=\"400\"/>", true },
    };

    processor->prepareToPlay (48000.0, 64);

    for (const auto& [name, config, withHostThread] : cases)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (processor->load (makeBundle (config, juce::String ("Closing ") + juce::String (bundles.size())).getBundle(), nullptr, false))
            << processor->getWindowState().statusText;
        const auto copy = processor->getLoadedCopy();
        std::optional<HostThreadWithAStaleWord> host;

        if (withHostThread)
            host.emplace (anAddressInTheCodeOf (copy));

        processor->reload();
        ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
        ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getTargetHost().getRetiringCount() == 0; }));
        ASSERT_TRUE (testkit::waitForModulesToClose());

        EXPECT_FALSE (quarn::hosting::isMapped (copy)) << "the build before the reload is still in the process";
        EXPECT_TRUE (juce::hostedModulesLeftMapped().isEmpty()) << juce::hostedModulesLeftMapped()[0].getFullPathName();

        processor->unload();
        ASSERT_TRUE (testkit::waitForModulesToClose());
    }
}

/** Whether the library named `soname` is loaded into this process. */
bool isLoaded (const char* soname)
{
    auto* library = ::dlopen (soname, RTLD_LAZY | RTLD_NOLOAD);

    if (library != nullptr)
        ::dlclose (library);

    return library != nullptr;
}

juce::String targetText (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto targetState = testkit::targetStateInHostState (state);
    return targetState != nullptr ? targetState->getStringAttribute ("text") : "no state";
}

/** Loads a target that links pango, a GObject-based system library, and asks it for a type of
    its own; unloads it, waits for its module to close, and loads it again. Exits 0 when pango
    was brought in by the target and stayed when its copy closed, and the type was there both
    times; 3 with what went wrong otherwise. GObject's type registry stays for the life of the
    process: a pango closed with the copy that brought it in, and loaded again by the next copy,
    finds its types' names taken and registers none, and every caller after the first waits for
    that type for ever, so a load that does not end within half a minute exits 4. */
[[noreturn]] void loadCloseAndLoadAgainATargetThatLinksPango()
{
    std::thread ([]
    {
        std::this_thread::sleep_for (std::chrono::seconds (30));
        std::cerr << "a load hung" << std::endl;
        std::_Exit (4);
    }).detach();

    constexpr auto pango = "libpango-1.0.so.0";
    juce::String problem;

    if (isLoaded (pango))
        problem << "pango is in the process before any target brought it in. ";

    {
        testkit::TemporaryFolder folder;
        const testkit::TestBundle bundle (testkit::BuiltTarget::pangoFxInstrument, folder.getFolder(),
                                          "<testtarget mainInput=\"2\" systemType=\"true\"/>", "Drawn");
        MarrowickProcessor processor;
        processor.prepareToPlay (48000.0, 64);

        for (const auto* load : { "the first load", "the load after the first closed" })
        {
            if (! processor.load (bundle.getBundle(), nullptr, false))
            {
                std::cerr << load << " failed: " << processor.getWindowState().statusText << std::endl;
                std::exit (3);
            }

            const auto copy = processor.getLoadedCopy();
            const auto type = targetText (*processor.hostedInstance());

            if (type != "PangoFontMap")
                problem << "after " << load << " the target's type is " << type << ". ";

            processor.unload();

            if (! testkit::waitForModulesToClose())
                problem << "after " << load << " the module's closing never ended. ";

            if (quarn::hosting::isMapped (copy))
                problem << "after " << load << " the copy's own binary is still mapped. ";

            if (! isLoaded (pango))
                problem << "after " << load << " pango went with the copy. ";
        }
    }

    std::cerr << problem << std::endl;
    std::exit (problem.isEmpty() ? 0 : 3);
}

TEST (ModuleClosingDeathTest, WhatATargetBroughtInFromTheSystemStaysLoadedForItsNextLoad)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (loadCloseAndLoadAgainATargetThatLinksPango(), ::testing::ExitedWithCode (0), "");
}

TEST_F (ModuleRelease, AReloadClosesThePreviousBuildsModuleAndDeletesItsCopy)
{
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = makeBundle ("<testtarget busyInBackground=\"true\" audio=\"dc\" dcLevel=\"0.5\"/>", "Busy");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    const auto first = processor->getLoadedCopy();
    ASSERT_TRUE (quarn::hosting::isMapped (first));

    for (int reload = 0; reload < 3; ++reload)
    {
        processor->reload();
        ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
    }

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getTargetHost().getRetiringCount() == 0; }));
    ASSERT_TRUE (testkit::waitForModulesToClose());
    EXPECT_FALSE (quarn::hosting::isMapped (first)) << "the first build's binary is still in the process";
    EXPECT_FALSE (first.exists());
    EXPECT_TRUE (quarn::hosting::isMapped (processor->getLoadedCopy()));
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (processor->getLoadedCopy().getFileName()));

    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the running build is untouched";
}

TEST_F (ModuleRelease, AFailedLoadClosesWhatItOpenedOfItsCopy)
{
    // Scanned, and refused for being of the other kind.
    auto& bundle = makeBundle ({}, "Other", quarn::isInstrumentBuild ? testkit::BuiltTarget::effect : testkit::BuiltTarget::instrument);
    processor->prepareToPlay (48000.0, 64);

    EXPECT_FALSE (processor->load (bundle.getBundle(), nullptr, false));

    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
    ASSERT_TRUE (testkit::waitForModulesToClose());
    const auto hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    EXPECT_FALSE (quarn::hosting::isMapped (hotreload)) << "nothing of the refused copy stays in the process";
}
} // namespace
