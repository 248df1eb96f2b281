#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting (cmake/JuceMends.cmake): prepares
    `instance`, a plug-in the hosting made, on the calling thread without the message-manager lock
    that its prepareToPlay() otherwise waits for. For a host thread whose message thread does not
    answer, when nothing of ours can be calling into the instance there. */
void prepareHostedWithoutMessageThread (AudioPluginInstance& instance, double sampleRate, int blockSize);
} // namespace juce
