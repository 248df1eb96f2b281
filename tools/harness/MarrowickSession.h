#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace harness
{
/** One of the Marrowick bundles, loaded through the framework's VST3 hosting exactly as a DAW
    loads it, prepared, and run by a real-time-paced audio thread of host-sized blocks. */
class MarrowickSession
{
public:
    MarrowickSession (const juce::File& marrowickBundle, bool instrument, double sampleRate = 48000.0, int blockSize = 256);
    ~MarrowickSession();

    /** Why the bundle could not be loaded; empty when it runs. */
    juce::String error;

    /** Hands `target` to Marrowick through its own state chunk, as a host restoring a project;
        `isolate` as the project's ISOLATE switch. */
    void give (const juce::File& target, bool isolate);

    /** The process id of Marrowick's helper the target runs in; 0 for none. */
    static int findHelper();

    /** What Marrowick's window would show: its status line, and when its target last loaded. */
    struct Status
    {
        juce::String text;
        juce::String reason; // why a failure happened, when Marrowick knows
        bool isError = false;
        juce::int64 loadedAtMillis = 0;
        bool targetRuns = false;
    };

    Status status() const;

    /** The host-facing slot parameter (0 for slot 1). */
    juce::AudioProcessorParameter& slot (int index) const;

    /** The id a saved project records for slot `index`, or an empty string. */
    juce::String savedSlotId (int index) const;

    /** The last block's output level. */
    float level() const noexcept { return lastLevel.load(); }

    /** Blocks run, blocks that found a swap under way, and the longest block, in microseconds. */
    int blocks() const noexcept { return blockCount.load(); }
    int busyBlocks() const noexcept { return busyCount.load(); }
    double longestBlockMicros() const noexcept { return longestMicros.load(); }

    /** When the output fell back to the bare input (or silence) after the target had been
        heard, on the millisecond counter; 0 while the target is heard. */
    double quietSinceMillis() const noexcept { return quietSince.load(); }

    /** What the host feeds in on every channel: a level no demo build plays. */
    static constexpr float hostInput = 0.125f;

private:
    class AudioThread;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioThread> audioThread;
    const bool isInstrument;
    std::atomic<float> lastLevel { 0.0f };
    std::atomic<int> blockCount { 0 }, busyCount { 0 };
    std::atomic<double> longestMicros { 0.0 }, quietSince { 0.0 };
};

/** Dispatches the message thread's messages for `milliseconds`. */
void pumpMessagesFor (int milliseconds);
} // namespace harness
