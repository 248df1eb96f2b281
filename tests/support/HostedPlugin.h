#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace testkit
{
/** A plug-in instance created the way a host creates one, with what the host learnt on the way. */
struct HostedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
};

/** Scans `bundle` with the framework's VST3 hosting and creates an instance of the first
    plug-in it describes. On failure `instance` is null and `error` says why. */
HostedPlugin loadPlugin (const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 512);
} // namespace testkit
