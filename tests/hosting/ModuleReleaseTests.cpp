// Every reload opens a new private copy's module. Once no instance made from a copy is left,
// its module is closed and the copy deleted, so that memory and disk stay flat over a day of
// rebuilds, and what the target started of its own (threads, timers) has ended first. A module
// is never closed under an instance made from it, not even by the framework shutting down with
// our last instance, nor under a thread it leaves running after its exit: that one stays mapped.

#include "support/LifecycleFixture.h"
#include "state/MarrowickSettings.h"

#include "hosting/HostedModules.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <thread>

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
        juce::Thread::sleep (200); // the thread wakes up every few milliseconds meanwhile

        if (! mappedWithItsFilesGone (copy))
            problem << copy.getFullPathName() << " is not mapped as a copy whose files are gone. ";
    } // after a reload, the build running then is the second to stay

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

using testkit::Lifecycle;

using ModuleRelease = Lifecycle;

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
    const auto hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    EXPECT_FALSE (quarn::hosting::isMapped (hotreload)) << "nothing of the refused copy stays in the process";
}
} // namespace
