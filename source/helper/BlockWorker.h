#pragma once

#include "isolation/BlockChannel.h"
#include "isolation/RealtimeScheduling.h"
#include "isolation/SharedRegion.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <future>
#include <thread>

namespace quarn::helper
{
/** The helper's audio thread: waits for the blocks our plug-in sends through the shared
    region, has the target process each in place and answers it.

    Made once the target is prepared, ended before it is prepared again or released, so that
    the target never processes while either runs. Asks for real-time scheduling (see
    isolation::RealtimeScheduling), and says whether it got it; while the host renders offline
    it runs at normal scheduling, so that a block may take as long as it needs without meeting
    the limit on how long a real-time thread runs without a pause.

    A change the target makes to a parameter while processing (a plug-in's output parameter
    changes) goes back with the block: recordParameterChange() is called by the listener on
    this thread.
*/
class BlockWorker
{
public:
    /** Starts processing the blocks of `region` with `target`, which must outlive this. */
    BlockWorker (juce::AudioPluginInstance& target, isolation::SharedRegion region,
                 isolation::BlockChannelHelper channel);

    /** Stops after the block under way, if any. */
    ~BlockWorker();

    /** Whether the calling thread is this worker's, inside a block. */
    bool isInBlock() const noexcept;

    /** On this worker's thread, inside a block: the target changed a parameter. */
    void recordParameterChange (int index, float value) noexcept;

    /** Whether the thread runs with real-time priority: known once this is made. */
    bool hasRealtimePriority() const noexcept { return realtime; }

private:
    class PlayHead;

    void run (std::promise<bool>& asked);
    void processBlock (isolation::RealtimeScheduling& scheduling);

    juce::AudioPluginInstance& target;
    isolation::SharedRegion region;
    isolation::BlockChannelHelper channel;
    juce::MidiBuffer midi;
    std::atomic<bool> keepGoing { true };
    bool realtime = false;
    bool offline = false; // the worker thread's: whether the blocks come from an offline render
    std::atomic<std::thread::id> blockThread;
    std::thread thread;
};
} // namespace quarn::helper
