#pragma once

#include "support/HostedPlugin.h"
#include "support/MessagePump.h"
#include "support/TargetState.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

namespace testkit
{
/** One of the built Marrowick bundles, loaded through the framework's VST3 hosting as a DAW
    loads it and prepared for host-sized blocks. It loads its targets on its own message thread,
    so what it does shows in the audio it returns and the state it saves, after a while. */
class HostedMarrowick
{
public:
    explicit HostedMarrowick (bool instrument, double rate = 48000.0, int blockSize = 64)
        : isInstrument (instrument),
          hosted (loadPlugin (bundleOf (instrument), rate, blockSize)),
          blockLength (blockSize)
    {
        if (hosted.instance == nullptr)
            return;

        hosted.instance->prepareToPlay (rate, blockSize);
        channels = juce::jmax (hosted.instance->getTotalNumInputChannels(), hosted.instance->getTotalNumOutputChannels());
    }

    ~HostedMarrowick()
    {
        if (hosted.instance != nullptr)
            hosted.instance->releaseResources();
    }

    static juce::File bundleOf (bool instrument)
    {
        return juce::File (MARROWICK_BUNDLE_FOLDER).getChildFile (instrument ? "Marrowick Instrument.vst3" : "Marrowick Audio.vst3");
    }

    juce::AudioPluginInstance& plugin() const { return *hosted.instance; }
    bool isLoaded() const { return hosted.instance != nullptr; }

    /** Hands over Marrowick's own state chunk as a host restoring a project does. */
    void restore (const juce::XmlElement& chunk)
    {
        restore (hostStateForPluginState (chunk));
    }

    /** Hands over what the hosting saved, as a host reopening its project does. */
    void restore (const juce::MemoryBlock& hostState)
    {
        plugin().setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    /** A chunk that gives Marrowick `bundle` to host, with AUTO RELOAD on. */
    static juce::XmlElement chunkFor (const juce::File& bundle)
    {
        juce::XmlElement chunk ("Marrowick");
        chunk.setAttribute ("bundle", bundle.getFullPathName());
        chunk.setAttribute ("auto", "1");
        chunk.createNewChildElement ("Slots");
        return chunk;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock data;
        plugin().getStateInformation (data);
        return data;
    }

    /** Marrowick's own state chunk, as the host saves it now. */
    std::unique_ptr<juce::XmlElement> savedChunk()
    {
        return pluginStateInHostState (save());
    }

    /** What the host feeds in: a level no test target plays, so that the effect build passing
        its input through is never taken for a target. */
    static constexpr float hostInput = 0.125f;

    /** Runs one block with `input` on every channel (and `midi`), and returns its output. */
    juce::AudioBuffer<float> runBlock (float input = hostInput, juce::MidiBuffer* midi = nullptr)
    {
        juce::AudioBuffer<float> buffer (channels, blockLength);

        for (int channel = 0; channel < channels; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), input, blockLength);

        juce::MidiBuffer none;
        plugin().processBlock (buffer, midi != nullptr ? *midi : none);
        return buffer;
    }

    /** Runs blocks, dispatching messages between them, until the output of one satisfies
        `condition` or `timeoutMs` has passed. */
    bool runUntil (const std::function<bool (const juce::AudioBuffer<float>&)>& condition, int timeoutMs = 10000, float input = hostInput)
    {
        return pumpUntil ([&] { return condition (runBlock (input)); }, timeoutMs);
    }

    /** Runs blocks for a while. A target just loaded needs this before host automation: the
        framework's hosting passes its first parameter values on to its controller a frame
        later, which would undo a value sent in the very first blocks. */
    void settle (int milliseconds = 200)
    {
        pumpUntil ([this] { runBlock(); return false; }, milliseconds);
    }

    /** Runs until the first output channel holds `level` from start to end. */
    bool runUntilLevel (float level, int timeoutMs = 10000, float input = hostInput)
    {
        return runUntil ([level] (const juce::AudioBuffer<float>& b)
        {
            return std::abs (b.getSample (0, 0) - level) < 1.0e-4f && std::abs (b.getSample (0, b.getNumSamples() - 1) - level) < 1.0e-4f;
        }, timeoutMs, input);
    }

    const bool isInstrument;
    HostedPlugin hosted;
    const int blockLength;
    int channels = 0;
};

/** Names the test of each build, for tests that take the build (true: the instrument). */
inline std::string nameOfBuild (const ::testing::TestParamInfo<bool>& build)
{
    return build.param ? "Instrument" : "Audio";
}

/** The private copies Marrowick keeps in this user's data directory. */
inline juce::StringArray copiesInHotreload()
{
    juce::StringArray names;
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Application Support/Quarn Ostrel/Marrowick/hotreload");

    for (const auto& copy : folder.findChildFiles (juce::File::findDirectories, false, "*.vst3", juce::File::FollowSymlinks::no))
        names.add (copy.getFileName());

    names.sort (false);
    return names;
}
} // namespace testkit
