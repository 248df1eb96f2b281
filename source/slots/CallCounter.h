#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quarn::hosting
{
/** Counts the host calls under way that a slot forwards to the parameters of one target
    instance. An instance whose slots were unbound may be deleted once its count is zero; a
    count per instance means that calls to the running target never hold up the deletion of
    an old one.

    The processor keeps these for as long as its slots exist and hands a free one to each
    instance it binds, so a slot may read a counter at any time without it going away.
*/
struct CallCounter
{
    std::atomic<int> inFlight { 0 };

    /** The instance whose parameter calls this counts, or null while it is free. Message
        thread only. */
    const juce::AudioPluginInstance* instance = nullptr;
};
} // namespace quarn::hosting
