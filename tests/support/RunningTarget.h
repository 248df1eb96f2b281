#pragma once

#include "plugin/MarrowickProcessor.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

namespace testkit
{
/** The test plug-in of this build's kind: the one the processor accepts. */
inline BuiltTarget ownKindOfTarget()
{
    return quarn::isInstrumentBuild ? BuiltTarget::instrument : BuiltTarget::effect;
}

/** A prepared processor that has loaded a configured test plug-in the way a user's pick does:
    through a private copy, with buses negotiated, the target prepared, a full fade-in ahead
    and the note bookkeeping reset. */
class RunningTarget
{
public:
    RunningTarget (const juce::String& config, double rate = 48000.0, int maximumBlock = 256)
        : bundle (ownKindOfTarget(), folder.getFolder(), config)
    {
        processor.prepareToPlay (rate, maximumBlock);
        processor.load (bundle.getBundle(), nullptr, false);
    }

    /** Runs `target`, an instance made in this process, instead of a test plug-in's copy. */
    RunningTarget (std::unique_ptr<juce::AudioPluginInstance> target, double rate, int maximumBlock)
        : bundle (BuiltTarget::effect, folder.getFolder(), {})
    {
        processor.prepareToPlay (rate, maximumBlock);
        processor.loadInstance (std::move (target));
    }

    bool isRunning() const { return processor.hostedInstance() != nullptr; }

    TemporaryFolder folder;
    TestBundle bundle;
    MarrowickProcessor processor;
};
} // namespace testkit

#define ASSERT_RUNNING(running) ASSERT_TRUE ((running).isRunning()) << (running).processor.getWindowState().statusText
