// Hosts call prepare, save and destruction on threads of their own while the message thread
// loads and reloads, and keep the audio thread running throughout. None of it may hang, crash
// or stall the audio. These tests race the real paths many times; the ThreadSanitizer build
// runs them too.

#include "support/LifecycleFixture.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace
{
using quarn::isInstrumentBuild;
using testkit::HostThread;
using testkit::Lifecycle;

constexpr int rounds = 12;

class LifecycleRaces : public Lifecycle
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->prepareToPlay (48000.0, 64);
        bundle = &makeBundle (testkit::configWithParameters ({ "a", "b" }, "audio=\"dc\" dcLevel=\"0.5\""));
        ASSERT_TRUE (processor->load (bundle->getBundle(), nullptr, false));
    }

    void reloadRepeatedly()
    {
        for (int round = 0; round < rounds; ++round)
        {
            processor->reload();
            ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
            testkit::pumpFor (3); // the host's calls that need the message thread get their turn
        }
    }

    testkit::TestBundle* bundle = nullptr;
};

TEST_F (LifecycleRaces, AHostSavingOnItsOwnThreadWhileTargetsReloadNeverHangs)
{
    std::atomic<int> unreadable { 0 };
    HostThread host ([&]
    {
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

        if (xml == nullptr || xml->getStringAttribute ("bundle") != bundle->getBundle().getFullPathName()
            || xml->getChildByName ("Hosted") == nullptr)
            ++unreadable;
    });

    reloadRepeatedly();

    EXPECT_GT (host.finish(), 0);
    EXPECT_EQ (unreadable.load(), 0) << "every save holds the target and its state";
}

TEST_F (LifecycleRaces, AHostAskingForSlotTextsWhileBusyTargetsReloadNeverReachesAClosedModule)
{
    // Each reload closes the module of the build before: a slot's text must never be asked of
    // it afterwards, nor may its own thread and timer outlive it.
    bundle->rewriteConfig (testkit::configWithParameters ({ "a", "b" }, "audio=\"dc\" dcLevel=\"0.5\" busyInBackground=\"true\""));
    processor->reload();
    auto* slot = &processor->getSlot (0);
    std::atomic<int> empty { 0 };

    HostThread host ([&]
    {
        if (slot->getText (slot->getValue(), 100).isEmpty() || slot->getName (100).isEmpty())
            ++empty;
    }, std::chrono::microseconds (50));

    reloadRepeatedly();

    EXPECT_GT (host.finish(), 0);
    EXPECT_EQ (empty.load(), 0);
}

TEST_F (LifecycleRaces, AHostPreparingOnItsOwnThreadWhileTargetsReloadNeverHangs)
{
    std::atomic<int> preparations { 0 };
    HostThread host ([&]
    {
        const auto rate = ++preparations % 2 == 0 ? 44100.0 : 48000.0;
        processor->prepareToPlay (rate, 64);

        if (preparations % 3 == 0)
            processor->releaseResources();
    });

    reloadRepeatedly();
    host.finish();

    processor->prepareToPlay (48000.0, 64);
    processor->getAudioPath().skipFadeIn();
    EXPECT_TRUE (processor->getAudioPath().isLayoutAccepted());
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the last target ends up prepared";
}

TEST_F (LifecycleRaces, AHostDestroyingOnItsOwnThreadWhileARestoreLoadsNeverHangs)
{
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    juce::Random random (7);

    for (int round = 0; round < rounds; ++round)
    {
        auto doomed = std::make_unique<MarrowickProcessor>();
        doomed->prepareToPlay (48000.0, 64);
        std::atomic<bool> destroyed { false };
        const auto delay = random.nextInt (40);

        // The host restores a project, which the message thread loads, and closes it again.
        std::thread host ([&]
        {
            doomed->setStateInformation (chunk.getData(), (int) chunk.getSize());
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));
            doomed.reset();
            destroyed = true;
        });

        EXPECT_TRUE (testkit::pumpUntil ([&] { return destroyed.load(); }, 20000)) << "round " << round;
        host.join();
    }

    // A copy whose target was made goes once its module has closed, which a thread of ours does
    // after the module's grace for its threads.
    const juce::StringArray runningCopyOnly (processor->getLoadedCopy().getFileName());
    EXPECT_TRUE (testkit::pumpUntil ([&] { return testkit::privateCopyNames() == runningCopyOnly; }, 5000))
        << "every destroyed instance took its copy with it: " << testkit::privateCopyNames().joinIntoString (", ");
}

TEST (LifecycleWithoutTarget, PreparingReleasingAndDestroyingNeedNoMessageThread)
{
    // A host may block its message thread until its worker is done with the plug-in. With no
    // target to call into, nothing here may wait for the message thread.
    auto processor = std::make_unique<MarrowickProcessor>();
    juce::WaitableEvent finished;

    std::thread worker ([&]
    {
        processor->prepareToPlay (48000.0, 256);
        processor->releaseResources();
        processor->prepareToPlay (44100.0, 128);
        processor.reset();
        finished.signal();
    });

    const auto completed = finished.wait (10000); // the message thread dispatches nothing meanwhile
    testkit::pumpUntil ([&] { return processor == nullptr; }, 20000);
    worker.join();
    EXPECT_TRUE (completed);
}

TEST (LifecycleWithoutTarget, AHostDestroyingOnItsOwnThreadAsATickStartsLeavesNothingRunningOnIt)
{
    // The framework starts a timer callback after letting go of the lock that stopping the
    // timer takes: a processor destroyed on a host thread just then must not be ticked after
    // it has gone. Its target's bundle is missing, so no hosted instance makes the destruction
    // wait for the message thread, and each tick fingerprints. Many processors, destroyed at
    // scattered moments around their first tick; the sanitizer build reports a tick that runs
    // on freed memory.
    constexpr int processorsPerRound = 12;
    const auto chunk = [] {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<Marrowick bundle=\"/nowhere/Gone.vst3\"/>"), block);
        return block;
    }();
    juce::Random random (11);

    for (int round = 0; round < 6; ++round)
    {
        std::vector<std::unique_ptr<MarrowickProcessor>> processors;
        std::vector<std::thread> hosts;
        std::atomic<int> destroyed { 0 };

        for (int i = 0; i < processorsPerRound; ++i)
        {
            processors.push_back (std::make_unique<MarrowickProcessor>());
            processors.back()->setStateInformation (chunk.getData(), (int) chunk.getSize());
        }

        for (int i = 0; i < processorsPerRound; ++i)
        {
            const auto delay = MarrowickProcessor::tickMillis - 10 + random.nextInt (25);
            hosts.emplace_back ([&, i, delay]
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (delay));
                processors[(size_t) i].reset();
                ++destroyed;
            });
        }

        EXPECT_TRUE (testkit::pumpUntil ([&] { return destroyed == processorsPerRound; }, 20000)) << "round " << round;

        for (auto& host : hosts)
            host.join();

        testkit::pumpFor (30); // whatever was about to run on the message thread runs now
    }
}

TEST_F (LifecycleRaces, AudioKeepsFlowingWhileTargetsReloadAndOnlyTheSwapIsSilent)
{
    // A real audio thread at 64-sample blocks, paced like a host's at 48 kHz.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, busyBlocks { 0 };
    std::atomic<juce::int64> longestBlockTicks { 0 };

    std::thread audio ([&]
    {
        auto buffer = testkit::filled (isInstrumentBuild ? 2 : 4, 64, 0.25f);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();

        while (! stop)
        {
            buffer = testkit::filled (isInstrumentBuild ? 2 : 4, 64, 0.25f);
            const auto start = juce::Time::getHighResolutionTicks();
            processor->processBlock (buffer, midi);
            longestBlockTicks = juce::jmax (longestBlockTicks.load(), juce::Time::getHighResolutionTicks() - start);
            midi.clear();

            // A block that found the lock busy is silent (instrument) or the input (effect);
            // a faded block starts from silence and rises.
            const auto busyValue = isInstrumentBuild ? 0.0f : 0.25f;

            if (buffer.getSample (0, 0) == busyValue && buffer.getSample (0, 63) == busyValue)
                ++busyBlocks;

            ++blocks;
            next += std::chrono::microseconds (1333);
            std::this_thread::sleep_until (next);
        }
    });

    const auto started = juce::Time::getMillisecondCounter();
    reloadRepeatedly();
    reloadRepeatedly();
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    stop = true;
    audio.join();

    const auto longestMicros = juce::Time::highResolutionTicksToSeconds (longestBlockTicks) * 1.0e6;
    std::cout << "[ figures  ] " << 2 * rounds << " reloads in " << elapsed << " ms; " << blocks << " blocks, "
              << busyBlocks << " met a busy swap; longest block " << longestMicros << " us" << std::endl;

    EXPECT_GT (blocks.load(), 0);
    EXPECT_LT (busyBlocks.load(), blocks.load());
    processor->getAudioPath().skipFadeIn();
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the last build runs";
}
} // namespace
