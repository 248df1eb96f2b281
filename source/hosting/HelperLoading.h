#pragma once

#include "IsolatedInstance.h"

namespace quarn::hosting
{
/** The scan and creation steps of a load, taken in a helper process instead of this one: the
    build's code (its static constructors, its factory, its processor's constructor) then runs
    only in the helper. Message thread, each step bounded in time. */
struct HelperLoading
{
    /** How long the helper may take to scan a build or to make its processor: what a large
        plug-in may need, and no longer than a user waits for a load. */
    static constexpr int stepTimeoutMillis = 10000;

    /** How a step ended. */
    struct Outcome
    {
        /** The helper crashed, went, broke or did not answer in time: how. */
        std::optional<IsolatedInstance::Failure::Kind> helperFailed;
        juce::String error;        ///< the framework's message, for a creation that failed
        juce::String reason;       ///< why, in words, when known
    };

    /** Starts a helper into `session` and has it look at the private copy `copy`; what it
        finds goes to `found`. */
    static Outcome scan (const juce::File& copy, std::unique_ptr<HelperSession>& session,
                         juce::OwnedArray<juce::PluginDescription>& found);

    /** Has the helper make `chosen`, at `index` of what its scan found, for the host's rate and
        block size; the instance takes the session over. */
    static Outcome create (std::unique_ptr<HelperSession>& session, int index, const juce::PluginDescription& chosen,
                           double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance>& instance);
};
} // namespace quarn::hosting
