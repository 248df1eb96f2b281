/*
 * Checks that destroying a processor releases the plug-in it hosts, deletes that plug-in's private
 * copy and nothing beside it, and completes from a thread other than the message thread. The
 * fixture builds its state by hand: it makes a bundle inside the hotreload folder, loads it, and
 * puts the instance and the bundle's path into the processor under both locks. Each fixture test
 * then destroys the processor and looks at what is left on disk. The last test calls discardCopy
 * on its own.
 */
#include "processor/MarrowickProcessor.h"
#include "support/HostedPlugin.h"
#include "support/MessagePump.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// A processor running a real target from a private copy in the "hotreload" folder, as a
// successful load leaves it.
class ProcessorWithTarget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto target = quarn::isInstrumentBuild ? testkit::BuiltTarget::instrument
                                                     : testkit::BuiltTarget::effect;
        copy = std::make_unique<testkit::TestBundle> (target, hotreload, "<testtarget tail=\"2.5\"/>",
                                                      "Synth 1700000000000");

        processor = std::make_unique<MarrowickProcessor>();
        processor->prepareToPlay (48000.0, 256);

        auto hosted = testkit::loadPlugin (copy->getBundle(), 48000.0, 256);
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;
        hosted.instance->prepareToPlay (48000.0, 256);

        // instanceLock is taken before audioLock. The instance and its path change under both, so
        // a thread holding either lock cannot see one without the other.
        const juce::ScopedLock instanceScope (processor->instanceLock);
        const juce::SpinLock::ScopedLockType audioScope (processor->audioLock);
        processor->hostedPlugin = std::move (hosted.instance);
        processor->loadedCopy = copy->getBundle();
    }

    void TearDown() override
    {
        // The processor goes before the folder that holds its copy. After a test that has already
        // destroyed it, this reset does nothing.
        processor.reset();
        MarrowickProcessor::getDataDirectory().deleteRecursively();
    }

    const juce::File hotreload = MarrowickProcessor::getDataDirectory().getChildFile ("hotreload");
    std::unique_ptr<testkit::TestBundle> copy;
    std::unique_ptr<MarrowickProcessor> processor;
};

TEST_F (ProcessorWithTarget, DestructionReleasesTheTargetAndRemovesItsCopy)
{
    ASSERT_TRUE (copy->getBundle().isDirectory());

    processor.reset();

    EXPECT_FALSE (copy->getBundle().exists());
    EXPECT_TRUE (hotreload.isDirectory()) << "only the copy goes, not the shared folder";
}

TEST_F (ProcessorWithTarget, DestructionOnAHostThreadCompletesWhileTheMessageThreadRuns)
{
    // Hosts on Linux destroy plug-ins on their own thread; deleting the hosted instance needs
    // the message thread, which here keeps dispatching as a host's would.
    std::atomic<bool> destroyed { false };
    std::thread hostThread ([&]
    {
        processor.reset();
        destroyed = true;
    });

    // Pumping has to come before join(): a message thread blocked in join() could not serve the
    // deletion the host thread is waiting for.
    const auto completed = testkit::pumpUntil ([&] { return destroyed.load(); }, 20000);
    hostThread.join();

    EXPECT_TRUE (completed);
    EXPECT_FALSE (copy->getBundle().exists());
}

TEST_F (ProcessorWithTarget, CopiesOfOtherInstancesSurviveADestruction)
{
    const testkit::TestBundle other (testkit::BuiltTarget::effect, hotreload, {}, "Other 1700000000001");

    processor.reset();

    EXPECT_TRUE (other.getBundle().isDirectory());
}

TEST (DiscardCopy, DeletesTheFolderAndForgetsIt)
{
    testkit::TemporaryFolder folder;
    auto copy = folder.getChildFile ("Synth 1.vst3");
    ASSERT_TRUE (copy.getChildFile ("Contents").createDirectory().wasOk());

    MarrowickProcessor::discardCopy (copy);

    EXPECT_TRUE (copy == juce::File());
    EXPECT_FALSE (folder.getChildFile ("Synth 1.vst3").exists());

    // An empty File is a valid argument and stays empty.
    juce::File nothing;
    MarrowickProcessor::discardCopy (nothing);
    EXPECT_TRUE (nothing == juce::File());
}
} // namespace
