/*
 * Checks what is left on disk when a processor with a loaded target is destroyed: its own private
 * copy goes, while the shared folder and other copies stay. The fixture loads a target before each
 * test, and the test then destroys the processor itself. The final test calls discardCopy()
 * directly.
 */
#include "support/RunningTarget.h"
#include "state/MarrowickSettings.h"
#include "hosting/HostedModules.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// A prepared processor running a real target from its private copy in "hotreload".
class ProcessorWithTarget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<MarrowickProcessor>();
        processor->prepareToPlay (48000.0, 256);
        ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
        copy = processor->getLoadedCopy();
    }

    void TearDown() override
    {
        // The processor goes first because its target runs from a copy inside the directory
        // deleted next. After a test that already reset it, this does nothing.
        processor.reset();
        quarn::hosting::MarrowickSettings::getDataDirectory().deleteRecursively();
    }

    testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle { testkit::ownKindOfTarget(), folder.getFolder(), "<testtarget tail=\"2.5\"/>", "Synth" };
    const juce::File hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    juce::File copy;
    std::unique_ptr<MarrowickProcessor> processor;
};

TEST_F (ProcessorWithTarget, DestructionReleasesTheTargetAndRemovesItsCopy)
{
    ASSERT_TRUE (copy.isDirectory());

    processor.reset();

    EXPECT_FALSE (copy.exists());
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

    // Pumping has to come before join(): joining first would block the message thread that the
    // destruction is waiting for.
    const auto completed = testkit::pumpUntil ([&] { return destroyed.load(); }, 20000);
    hostThread.join();

    EXPECT_TRUE (completed);
    EXPECT_FALSE (copy.exists());
}

TEST_F (ProcessorWithTarget, CopiesOfOtherInstancesSurviveADestruction)
{
    // Placed in the shared folder by hand, this bundle plays another instance's copy, which the
    // processor never made.
    const testkit::TestBundle other (testkit::BuiltTarget::effect, hotreload, {}, "Other 1700000000001");

    processor.reset();

    EXPECT_TRUE (other.getBundle().isDirectory());
}

TEST (DiscardCopy, DeletesTheFolderAndForgetsIt)
{
    testkit::TemporaryFolder folder;
    auto copy = folder.getChildFile ("Synth 1.vst3");
    ASSERT_TRUE (copy.getChildFile ("Contents").createDirectory().wasOk());

    quarn::hosting::discardCopy (copy);

    EXPECT_TRUE (copy == juce::File());
    EXPECT_FALSE (folder.getChildFile ("Synth 1.vst3").exists());

    // A null File is valid input and stays null.
    juce::File nothing;
    quarn::hosting::discardCopy (nothing);
    EXPECT_TRUE (nothing == juce::File());
}
} // namespace
