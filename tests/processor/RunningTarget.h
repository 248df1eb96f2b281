/*
 * Sets up a processor that runs a test plug-in without calling its load(). Construction prepares
 * the processor, loads the bundle and hands the instance to swapIn, which negotiates buses and
 * prepares the target outside the locks, then exchanges it for the current one. A failed load
 * leaves no instance and keeps the reason in loadError, which ASSERT_RUNNING prints.
 */
#pragma once

#include "processor/BusNegotiation.h"
#include "processor/MarrowickProcessor.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

namespace testkit
{
/** A prepared processor running a configured test plug-in, swapped in the way a load leaves
    it: buses negotiated, target prepared, a full fade-in ahead, the note bookkeeping reset. */
class RunningTarget
{
public:
    RunningTarget (const juce::String& config, double rate = 48000.0, int maximumBlock = 256)
        : bundle (quarn::isInstrumentBuild ? BuiltTarget::instrument : BuiltTarget::effect, folder.getFolder(), config)
    {
        processor.prepareToPlay (rate, maximumBlock);

        auto hosted = loadPlugin (bundle.getBundle(), rate, maximumBlock);
        loadError = hosted.error;

        if (hosted.instance != nullptr)
            swapIn (std::move (hosted.instance), rate, maximumBlock);
    }

    /** Runs `target`, an instance made in this process, instead of a test plug-in's copy. */
    RunningTarget (std::unique_ptr<juce::AudioPluginInstance> target, double rate, int maximumBlock)
        : bundle (BuiltTarget::effect, folder.getFolder(), {})
    {
        processor.prepareToPlay (rate, maximumBlock);
        swapIn (std::move (target), rate, maximumBlock);
    }

    bool isRunning() const { return processor.hostedPlugin != nullptr; }

    void swapIn (std::unique_ptr<juce::AudioPluginInstance> target, double rate, int maximumBlock)
    {
        // Buses are negotiated before prepareToPlay, so that the target is prepared for the layout
        // it will run with.
        const auto accepted = quarn::isInstrumentBuild ? quarn::hosting::configureInstrumentBuses (processor, *target)
                                                       : quarn::hosting::configureBuses (processor, *target);
        target->prepareToPlay (rate, maximumBlock);
        quarn::hosting::InstrumentBlock block;
        block.prepare (*target, maximumBlock);
        // Read now, because after the swap `target` holds the previous instance, or null the first
        // time.
        const auto latency = target->getLatencySamples();

        {
            const juce::ScopedLock instanceScope (processor.instanceLock);
            const juce::SpinLock::ScopedLockType audioScope (processor.audioLock);
            std::swap (processor.hostedPlugin, target);
            processor.layoutAccepted = accepted;
            processor.instrumentBlock = std::move (block);
            // 10 ms of fade, which is 480 samples at 48000 Hz.
            processor.fadeInLength = (int) (rate * 0.01);
            processor.fadeInRemaining = processor.fadeInLength;
            processor.heldNotes.reset();
            processor.sentNotes.releasePending = true;
            processor.bindSlots (processor.hostedPlugin.get(), false);
        }

        if constexpr (quarn::isInstrumentBuild)
            processor.setLatencySamples (latency);
        else
            processor.updateLatency (latency);

        // The replaced instance is released only after both locks are let go, and is deleted along
        // with the parameter.
        if (target != nullptr)
            target->releaseResources();
    }

    // The order of these members matters: folder must exist before bundle is built in it, and
    // processor, declared last, is destroyed first, while the bundle it runs from is still there.
    TemporaryFolder folder;
    TestBundle bundle;
    juce::String loadError;
    MarrowickProcessor processor;
};
} // namespace testkit

#define ASSERT_RUNNING(running) ASSERT_TRUE ((running).isRunning()) << (running).loadError
