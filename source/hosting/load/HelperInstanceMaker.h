#pragma once

#include "InstanceMaker.h"

#include "isolated/IsolatedInstance.h"

#include "isolation/Debugger.h"

namespace quarn::hosting
{
/** Makes the instance in a helper process of ours, so that the build's code (its static
    constructors, its factory, its processor's constructor) runs only there. The scan step
    starts the helper and asks it to scan the copy, the create step asks it to make the chosen
    plug-in; each is a request that is sent in one turn, whose answer wakes the load for the
    next. The instance made (an IsolatedInstance) takes the helper over.

    A step waits at most stepTimeoutMillis for its answer (the time a debugger holds the helper
    stopped not counted); a helper that answers nothing for that long is ended, and the step
    fails as not responding. One whose channel closes fails as it ended, once its end is known.
    Message thread. */
class HelperInstanceMaker final : public InstanceMaker,
                                  private juce::Timer
{
public:
    /** How long the helper may take to scan a build or to make its processor: what a large
        plug-in may need, and no longer than a user waits for a load. */
    static constexpr int stepTimeoutMillis = 10000;

    /** `wake` asks for the load to be continued; it is called on any thread. */
    explicit HelperInstanceMaker (std::function<void()> wake);

    /** Ends a helper it still holds, without waiting. */
    ~HelperInstanceMaker() override;

    Step scan (const juce::File& copy, const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& found) override;
    Step create (const juce::File& copy, const juce::File& bundle, const juce::PluginDescription& chosen, int index,
                 double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance>& instance) override;

private:
    struct Request;

    void ask (isolation::MessageType type, std::vector<std::uint8_t> payload);
    std::optional<Step> noAnswerYet (const juce::File& bundle);
    isolation::HelperConnection::Answer takeAnswer();
    Step helperFailed (IsolatedInstance::Failure::Kind kind, const juce::String& reason, const juce::File& bundle);
    void timerCallback() override;

    const std::function<void()> wake;
    std::unique_ptr<HelperSession> session;
    std::unique_ptr<isolation::DebuggerWatch> debugger; // follows the session's helper while it is here
    std::shared_ptr<Request> request; // the one under way, answered on the session's thread

    JUCE_DECLARE_NON_COPYABLE (HelperInstanceMaker)
};
} // namespace quarn::hosting
