#pragma once

#include "isolation/CrashReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace quarn::hosting
{
/** Makes a target's instance from its private copy, step by step, for one way of hosting it: in
    this process (LocalInstanceMaker) or in a helper process of ours (HelperInstanceMaker). The
    load (TargetLoad) takes the steps in order, one per turn of the message loop, and what comes
    after the instance is made (its prepare, its state) is the same for both, since both make a
    juce::AudioPluginInstance.

    A step either ends when it is taken, or waits for an answer that comes on another thread:
    then it asks for its load to be continued (the `wake` it was made with), and is taken again,
    and ends. Message thread. */
class InstanceMaker
{
public:
    /** How a step went. */
    struct Step
    {
        enum class State
        {
            done,
            waiting, ///< take it again once woken
            failed
        };

        State state = State::done;
        juce::String message, reason;                 ///< for a failure, as the status shows it
        std::optional<isolation::CrashReport> report; ///< where a helper crashed, when it could say

        static Step done() { return {}; }
        static Step waiting() { return { State::waiting, {}, {}, {} }; }
        static Step failed (juce::String message, juce::String reason, std::optional<isolation::CrashReport> report = {})
        {
            return { State::failed, std::move (message), std::move (reason), std::move (report) };
        }
    };

    virtual ~InstanceMaker() = default;

    /** Finds the plug-ins in `copy`, the private copy of `bundle`, into `found`. */
    virtual Step scan (const juce::File& copy, const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& found) = 0;

    /** Makes `chosen`, at `index` of what the scan found, for `sampleRate` and `blockSize`. */
    virtual Step create (const juce::File& copy, const juce::File& bundle, const juce::PluginDescription& chosen, int index,
                         double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance>& instance) = 0;
};
} // namespace quarn::hosting
