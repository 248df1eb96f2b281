// A host may hand "activate", "save", "close" or "show parameter text" to a worker thread and
// block its UI thread until the worker is done. Once a host attaches our editor to its run
// loop (and on macOS and Windows always), that UI thread is our message thread, which the
// framework's hosting wants for calls into a hosted target. None of these calls may wait for
// it: each one here runs on a worker while this (the message) thread dispatches nothing.

#include "support/LifecycleFixture.h"
#include "threads/BoundedMessageManagerLock.h"
#include "support/TargetState.h"

#include <atomic>
#include <thread>

namespace
{
using quarn::isInstrumentBuild;
using testkit::Lifecycle;

// The time a blocked host's UI waits for its worker before the test calls it a hang.
constexpr int boundMillis = 2000;
constexpr int rounds = 8;

/** Runs `work` on a worker while the message thread waits for it, dispatching nothing, as a
    host's blocked UI thread would. Returns whether the work finished within the bound; if it
    did not, messages are dispatched until it does, so that the test can go on. */
bool finishesWhileTheMessageThreadWaits (const std::function<void()>& work)
{
    juce::WaitableEvent finished;
    std::atomic<bool> done { false };

    std::thread worker ([&]
    {
        work();
        done = true;
        finished.signal();
    });

    const auto inTime = finished.wait (boundMillis);
    testkit::pumpUntil ([&] { return done.load(); }, 30000);
    worker.join();
    return inTime;
}

class BlockedMessageThread : public Lifecycle
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->prepareToPlay (48000.0, 64);
        bundle = &makeBundle (testkit::configWithParameters ({ "level" }, "audio=\"parameter\""));
        ASSERT_TRUE (processor->load (bundle->getBundle(), nullptr, false)) << processor->getWindowState().statusText;
        targetLevel().setValueNotifyingHost (0.75f);
        testkit::pumpFor (20);
    }

    juce::AudioProcessorParameter& targetLevel() const
    {
        return *processor->hostedInstance()->getParameters()[0];
    }

    quarn::hosting::RelayParameter& slot1() const
    {
        return processor->getSlot (0);
    }

    /** The level the running target plays, once it has faded in. */
    float playedLevel()
    {
        processor->getAudioPath().skipFadeIn();
        return runBlock().getSample (0, 10);
    }

    testkit::TestBundle* bundle = nullptr;
};

TEST_F (BlockedMessageThread, APrepareFromAHostThreadReturnsAndTheTargetRunsPreparedAfterwards)
{
    for (int round = 0; round < rounds; ++round)
    {
        const auto rate = round % 2 == 0 ? 44100.0 : 48000.0;
        EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&] { processor->prepareToPlay (rate, 64); })) << "round " << round;

        testkit::pumpFor (5);
        EXPECT_EQ (processor->hostedInstance()->getSampleRate(), rate) << "round " << round;
        EXPECT_FLOAT_EQ (playedLevel(), 0.75f) << "round " << round;
    }
}

TEST_F (BlockedMessageThread, AReleaseFromAHostThreadReturns)
{
    for (int round = 0; round < rounds; ++round)
    {
        EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&] { processor->releaseResources(); })) << "round " << round;
        processor->prepareToPlay (48000.0, 64);
    }

    EXPECT_FLOAT_EQ (playedLevel(), 0.75f);
}

TEST_F (BlockedMessageThread, ASaveFromAHostThreadReturnsTheTargetsLatestState)
{
    for (int round = 0; round < rounds; ++round)
    {
        const auto level = 0.1f * (float) (round + 1);
        targetLevel().setValueNotifyingHost (level); // as the target's own editor would
        testkit::pumpFor (5);

        juce::MemoryBlock chunk;
        EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&] { processor->getStateInformation (chunk); })) << "round " << round;

        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        ASSERT_NE (xml, nullptr) << "round " << round;
        EXPECT_EQ (xml->getStringAttribute ("bundle"), bundle->getBundle().getFullPathName());
        EXPECT_NE (xml->getChildByName ("Slots")->getChildByName ("Slot"), nullptr) << "the slot bindings are saved";

        juce::MemoryBlock hostedState;
        ASSERT_NE (xml->getChildByName ("Hosted"), nullptr) << "round " << round;
        ASSERT_TRUE (hostedState.fromBase64Encoding (xml->getChildByName ("Hosted")->getAllSubText()));
        const auto targetState = testkit::targetStateInHostState (hostedState);
        ASSERT_NE (targetState, nullptr) << "round " << round;
        EXPECT_NEAR (targetState->getChildByName ("parameter")->getDoubleAttribute ("value"), level, 1.0e-6) << "round " << round;
    }
}

TEST_F (BlockedMessageThread, ASlotsTextAndValueForTextFromAHostThreadReturnTheTargetsOwn)
{
    const auto textOnTheMessageThread = targetLevel().getText (0.75f, 100);

    for (int round = 0; round < rounds; ++round)
    {
        juce::String text;
        float value = -1.0f;
        EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&] { text = slot1().getText (slot1().getValue(), 100); })) << "round " << round;
        EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&] { value = slot1().getValueForText (textOnTheMessageThread); })) << "round " << round;

        EXPECT_EQ (text, textOnTheMessageThread) << "round " << round;
        EXPECT_NEAR (value, 0.75f, 0.01f) << "round " << round;
    }
}

TEST_F (BlockedMessageThread, ADestructionFromAHostThreadReturnsAndTheTargetGoesAfterwards)
{
    for (int round = 0; round < rounds; ++round)
    {
        if (processor == nullptr)
        {
            processor = std::make_unique<MarrowickProcessor>();
            processor->prepareToPlay (48000.0, 64);
            ASSERT_TRUE (processor->load (bundle->getBundle(), nullptr, false)) << processor->getWindowState().statusText;
        }

        const auto copy = processor->getLoadedCopy();
        EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&] { processor.reset(); })) << "round " << round;

        EXPECT_TRUE (testkit::pumpUntil ([&] { return ! copy.exists(); })) << "round " << round << ": the copy goes once the message thread runs";
    }
}
TEST_F (BlockedMessageThread, AnOfflineRenderPreparedOnAWorkerPlaysTheTarget)
{
    // A bounce or an export: the host prepares us for non-realtime processing and renders on a
    // worker while its UI thread waits for the render to end.
    processor->setNonRealtime (true);
    float lastLevel = 0.0f;

    EXPECT_TRUE (finishesWhileTheMessageThreadWaits ([&]
    {
        processor->prepareToPlay (44100.0, 256);

        for (int block = 0; block < 8; ++block)
            lastLevel = runBlock (256).getSample (0, 200);
    }));

    EXPECT_FLOAT_EQ (lastLevel, 0.75f) << "the render is the target's, not " << (isInstrumentBuild ? "silence" : "the dry input");
    EXPECT_EQ (processor->hostedInstance()->getSampleRate(), 44100.0);
}

using LatencyReport = testkit::Lifecycle;

TEST_F (LatencyReport, AHostThatPreparesUsAgainOnAWorkerWhileTheNewLatencyIsToldIsNotHeldUp)
{
    // Some hosts restart a plug-in that reports a new latency before setLatencySamples returns:
    // they prepare it again on a worker and wait for that.
    struct RestartingHost : juce::AudioProcessorListener
    {
        void audioProcessorChanged (juce::AudioProcessor* plugin, const ChangeDetails& details) override
        {
            if (! details.latencyChanged || worker.joinable())
                return;

            worker = std::thread ([this, plugin]
            {
                plugin->prepareToPlay (48000.0, 64);
                prepared.signal();
            });

            preparedInTime = prepared.wait (boundMillis);
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        juce::WaitableEvent prepared;
        std::thread worker;
        bool preparedInTime = false;
    } host;

    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->load (makeBundle ("<testtarget latency=\"64\"/>").getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    ASSERT_EQ (processor->getLatencySamples(), 64);

    processor->addListener (&host);
    processor->unload(); // the latency goes back to none
    processor->removeListener (&host);

    ASSERT_TRUE (host.worker.joinable()) << "the host never heard of the new latency";
    host.worker.join();
    EXPECT_TRUE (host.preparedInTime);
    EXPECT_EQ (processor->getLatencySamples(), 0);
}
//==============================================================================
// Run in a child process of its own, since it shuts the framework down and starts it again.
void stallTheMessageThreadThenRestartTheFramework()
{
    // A host thread gives up on the message thread, which this thread holds up meanwhile: the
    // message that clears the stall is queued.
    std::thread ([] { const quarn::hosting::BoundedMessageManagerLock giveUp; }).join();

    // The last instance goes, the framework shuts down with that message still queued, and a
    // later instance starts it again.
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    juce::MessageManager::getInstance();

    std::atomic<bool> done { false }, gained { false };
    std::thread hostThread ([&]
    {
        const quarn::hosting::BoundedMessageManagerLock lock;
        gained = lock.isLocked();
        done = true;
    });

    testkit::pumpUntil ([&] { return done.load(); }, 10000);
    hostThread.join();
    std::_Exit (gained ? 0 : 1);
}

TEST (StalledMessageThread, AStallIsForgottenWhenTheFrameworkShutsDown)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (stallTheMessageThreadThenRestartTheFramework(), ::testing::ExitedWithCode (0), "")
        << "the new message thread answers, but a host thread still takes it for stalled";
}
} // namespace
