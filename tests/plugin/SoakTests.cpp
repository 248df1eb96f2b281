// A long run of everything at once: an audio thread at 64-sample blocks, a host thread saving
// and automating a slot, and the message thread reloading the target over and over. Nothing may
// crash and nothing of the target's state or bindings may be lost, and only the running copy may
// stay in the process and on disk. The number of reloads comes from MARROWICK_SOAK_RELOADS
// (default 40, so that the suite stays quick; 1000 or 10000 for a soak).

#include "support/LifecycleFixture.h"
#include "support/ModuleClosing.h"
#include "state/MarrowickSettings.h"
#include "support/ResidentMemory.h"

#include <iostream>

namespace
{
using quarn::isInstrumentBuild;

int reloadsToRun()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("MARROWICK_SOAK_RELOADS", {}).getIntValue();
    return fromEnvironment > 0 ? fromEnvironment : 40;
}

using Soak = testkit::Lifecycle;

TEST_F (Soak, ReloadsUnderAudioSavesAndAutomationLoseNothing)
{
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = makeBundle (testkit::configWithParameters ({ "gain", "tone" }, "audio=\"parameter\" levelParameter=\"gain\""));
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    const auto ids = processor->getSlotTargetIds();

    // The host automates the target's tone through slot 2 all along; gain stays where the
    // user left it, and must still be there after every reload.
    processor->hostedInstance()->getParameters()[0]->setValueNotifyingHost (0.6f);
    processor->getAudioPath().skipFadeIn();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, busyBlocks { 0 };
    std::atomic<double> longestBusyRunMicros { 0.0 };

    std::thread audio ([&]
    {
        auto buffer = testkit::filled (isInstrumentBuild ? 2 : 4, 64, 0.125f);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        auto next = std::chrono::steady_clock::now();
        double busySince = -1.0;

        while (! stop)
        {
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.125f, 64);

            processor->processBlock (buffer, midi);
            midi.clear();

            // A busy block is silent (instrument) or the input (effect); the target plays 0.6.
            const auto busyValue = isInstrumentBuild ? 0.0f : 0.125f;
            const auto busy = buffer.getSample (0, 0) == busyValue && buffer.getSample (0, 63) == busyValue;
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (busy)
            {
                ++busyBlocks;
                busySince = busySince < 0.0 ? now : busySince;
                longestBusyRunMicros = juce::jmax (longestBusyRunMicros.load(), (now - busySince) * 1000.0 + 1333.0);
            }
            else
            {
                busySince = -1.0;
            }

            ++blocks;
            next += std::chrono::microseconds (1333);
            std::this_thread::sleep_until (next);
        }
    });

    std::atomic<int> unreadable { 0 };
    testkit::HostThread host ([&]
    {
        processor->getSlot (1).setValue (juce::Random::getSystemRandom().nextFloat());
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

        if (xml == nullptr || xml->getChildByName ("Hosted") == nullptr)
            ++unreadable;
    }, std::chrono::microseconds (2000));

    const auto reloads = reloadsToRun();
    constexpr int settling = 10; // the framework's one-off allocations are made by then
    const auto hotreload = quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload");
    auto memoryBefore = testkit::residentMegabytes();
    int lost = 0, mostMapped = 0;

    for (int round = 0; round < reloads; ++round)
    {
        if (round == settling)
            memoryBefore = testkit::residentMegabytes();

        processor->reload();
        mostMapped = std::max (mostMapped, testkit::mappedCopies (hotreload));
        testkit::pumpFor (2);

        if (processor->hostedInstance() == nullptr || processor->getSlotTargetIds() != ids
            || std::abs (processor->hostedInstance()->getParameters()[0]->getValue() - 0.6f) > 1.0e-6f)
            ++lost;
    }

    const auto memoryAfter = testkit::residentMegabytes();
    host.finish();
    stop = true;
    audio.join();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getTargetHost().getRetiringCount() == 0; }));
    ASSERT_TRUE (testkit::waitForModulesToClose());
    const auto counted = juce::jmax (1, reloads - (reloads > settling ? settling : 0));

    std::cout << "[ figures  ] " << reloads << " reloads: " << blocks << " blocks, " << busyBlocks << " met a busy swap, "
              << "longest run of busy blocks " << longestBusyRunMicros << " us; resident memory "
              << memoryBefore << " -> " << memoryAfter << " MB (" << (memoryAfter - memoryBefore) / counted << " MB a reload"
              << (reloads > settling ? " after the first ten" : "") << "); copies mapped at most " << mostMapped
              << ", at the end " << testkit::mappedCopies (hotreload) << std::endl;

    EXPECT_EQ (lost, 0) << "the target's state or its slot bindings went missing";
    EXPECT_EQ (unreadable.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (testkit::privateCopyNames().size(), 1);
    EXPECT_EQ (testkit::mappedCopies (hotreload), 1) << "a build that no instance uses is still in the process";
}
} // namespace
