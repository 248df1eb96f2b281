#pragma once

#include "TestBundle.h"

namespace testkit
{
/** A configured copy of a test plug-in in its own temporary folder, and an instance of it
    created as a host creates one. */
struct LoadedTarget
{
    LoadedTarget (BuiltTarget target, const juce::String& config, const juce::String& bundleName = {},
                  double sampleRate = 48000.0, int blockSize = 128)
        : bundle (target, folder.getFolder(), config, bundleName),
          hosted (loadPlugin (bundle.getBundle(), sampleRate, blockSize))
    {
    }

    juce::AudioPluginInstance& plugin() const { return *hosted.instance; }

    TemporaryFolder folder;
    TestBundle bundle;
    HostedPlugin hosted;
};
} // namespace testkit

#define ASSERT_LOADED(loaded) ASSERT_NE ((loaded).hosted.instance, nullptr) << (loaded).hosted.error
