#pragma once

#include "support/FilledBuffer.h"
#include "state/MarrowickSettings.h"
#include "support/RunningTarget.h"
#include "support/MessagePump.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace testkit
{
/** Records what the processor tells its observers, in order. */
struct RecordingObserver : MarrowickProcessor::Listener
{
    void hostedPluginAboutToChange() override { calls.add ("aboutToChange"); }
    void hostedPluginChanged() override       { calls.add ("changed"); }
    void statusChanged() override             { calls.add ("status"); }

    juce::StringArray calls;
};

/** The private copies in the shared "hotreload" folder, by name. */
inline juce::StringArray privateCopyNames()
{
    juce::StringArray names;

    for (const auto& copy : quarn::hosting::MarrowickSettings::getDataDirectory().getChildFile ("hotreload")
                                .findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (copy.getFileName());

    names.sort (false);
    return names;
}

/** A test plug-in config with one automatable parameter per id, in order, each named after
    its id in upper case. */
inline juce::String configWithParameters (const juce::StringArray& ids, const juce::String& attributes = {})
{
    juce::String config ("<testtarget " + attributes + ">");

    for (const auto& id : ids)
        config << "<parameter id=\"" << id << "\" name=\"" << id.toUpperCase() << "\" default=\"0.25\"/>";

    return config + "</testtarget>";
}

/** Runs `work` on a host thread over and over until finished, with a pause between calls as
    a host leaves between its own (none: the host hammers). */
class HostThread
{
public:
    explicit HostThread (std::function<void()> workToRepeat, std::chrono::microseconds pause = std::chrono::microseconds (300))
        : work (std::move (workToRepeat))
    {
        thread = std::thread ([this, pause]
        {
            while (! stop)
            {
                work();
                ++calls;
                std::this_thread::sleep_for (pause);
            }

            done = true;
        });
    }

    ~HostThread() { finish(); }

    /** Stops the thread and returns how many calls it made. A call may be waiting for the
        message thread, so messages are dispatched until it is out. */
    int finish()
    {
        stop = true;
        EXPECT_TRUE (pumpUntil ([this] { return done.load(); }, 20000)) << "a host thread hangs";

        if (thread.joinable())
            thread.join();

        return calls;
    }

private:
    std::function<void()> work;
    std::atomic<bool> stop { false }, done { false };
    std::atomic<int> calls { 0 };
    std::thread thread;
};

/** Makes slot `index` remember target parameter `id`, as a restored project does. */
inline void rememberSlotTarget (MarrowickProcessor& processor, int index, const juce::String& id)
{
    auto ids = processor.getSlotTargetIds();
    ids.set (index, id);
    processor.rememberSlotTargetIds (ids);
}

/** Restores a project whose target is `bundle`, with its `state`, as a host does: a bundle that
    is missing leaves the target, its state and the slots' ids waiting for it. */
inline void restoreProject (MarrowickProcessor& processor, const juce::File& bundle, const juce::MemoryBlock& state)
{
    quarn::hosting::StateChunk chunk;
    chunk.bundle = bundle.getFullPathName();
    chunk.hasHostedState = ! state.isEmpty();
    chunk.hostedState = state;
    chunk.slotIds = processor.getSlotTargetIds();

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (chunk.toXml(), data);
    processor.setStateInformation (data.getData(), (int) data.getSize());
}

/** Removes the runner's data directory, before a test and after everything it made is gone. */
struct CleanDataDirectory
{
    CleanDataDirectory()  { quarn::hosting::MarrowickSettings::getDataDirectory().deleteRecursively(); }
    ~CleanDataDirectory() { quarn::hosting::MarrowickSettings::getDataDirectory().deleteRecursively(); }
};

/** A processor as a host leaves it after creating it and letting its deferred restore run,
    with an observer, and a folder for the user's bundles. */
class Lifecycle : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The deferred restore finds nothing to restore and no remembered target.
        ASSERT_TRUE (pumpUntil ([this] { return processor->getWindowState().statusText.isNotEmpty(); }));
        processor->addObserver (&observer);
    }

    void TearDown() override
    {
        if (processor != nullptr)
            processor->removeObserver (&observer);

        processor.reset();
    }

    /** A copy of this build's test plug-in (or of `kind`) in the user's folder. */
    TestBundle& makeBundle (const juce::String& config, const juce::String& name = {}, BuiltTarget kind = ownKindOfTarget())
    {
        bundles.push_back (std::make_unique<TestBundle> (kind, folder.getFolder(), config, name));
        return *bundles.back();
    }

    /** Waits for a reload under way to copy its build, and opens the copy as the message
        thread does then, without running the timer. */
    bool finishBackgroundLoad()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (processor->isLoadUnderWay() && juce::Time::getMillisecondCounter() < deadline)
        {
            processor->getTargetHost().getDispatch().runPostedJobsNow();
            juce::Thread::sleep (1);
        }

        return ! processor->isLoadUnderWay();
    }

    juce::AudioBuffer<float> runBlock (int samples = 64, float input = 0.25f)
    {
        auto buffer = filled (quarn::isInstrumentBuild ? 2 : 4, samples, input);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return buffer;
    }

    CleanDataDirectory cleanDataDirectory;
    TemporaryFolder folder;
    std::vector<std::unique_ptr<TestBundle>> bundles;
    std::unique_ptr<MarrowickProcessor> processor = std::make_unique<MarrowickProcessor>();
    RecordingObserver observer;
};
} // namespace testkit
