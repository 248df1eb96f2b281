// Every reload opens a new private copy's module. Once no instance made from a copy is left,
// its module is closed and the copy deleted, so that memory and disk stay flat over a day of
// rebuilds, and what the target started of its own (threads, timers) has ended first. A module
// is never closed under an instance made from it, not even by the framework shutting down with
// our last instance.

#include "LifecycleFixture.h"

#include "processor/HostedModules.h"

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
            std::cerr << "the target did not load: " << processor->statusText << std::endl;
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

using testkit::Lifecycle;

using ModuleRelease = Lifecycle;

TEST_F (ModuleRelease, AReloadClosesThePreviousBuildsModuleAndDeletesItsCopy)
{
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = makeBundle ("<testtarget busyInBackground=\"true\" audio=\"dc\" dcLevel=\"0.5\"/>", "Busy");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->statusText;
    const auto first = processor->getLoadedCopy();
    ASSERT_TRUE (quarn::hosting::isMapped (first));

    for (int reload = 0; reload < 3; ++reload)
    {
        processor->reload();
        ASSERT_NE (processor->hostedInstance(), nullptr) << processor->statusText;
    }

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->retiringTargets.empty(); }));
    EXPECT_FALSE (quarn::hosting::isMapped (first)) << "the first build's binary is still in the process";
    EXPECT_FALSE (first.exists());
    EXPECT_TRUE (quarn::hosting::isMapped (processor->getLoadedCopy()));
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (processor->getLoadedCopy().getFileName()));

    processor->fadeInRemaining = 0;
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the running build is untouched";
}

TEST_F (ModuleRelease, AFailedLoadClosesWhatItOpenedOfItsCopy)
{
    // Scanned, and refused for being of the other kind.
    auto& bundle = makeBundle ({}, "Other", quarn::isInstrumentBuild ? testkit::BuiltTarget::effect : testkit::BuiltTarget::instrument);
    processor->prepareToPlay (48000.0, 64);

    EXPECT_FALSE (processor->load (bundle.getBundle(), nullptr, false));

    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
    const auto hotreload = MarrowickProcessor::getDataDirectory().getChildFile ("hotreload");
    EXPECT_FALSE (quarn::hosting::isMapped (hotreload)) << "nothing of the refused copy stays in the process";
}
} // namespace
