#pragma once

#include "BlockWorker.h"
#include "TargetEditor.h"
#include "isolation/ControlChannel.h"
#include "isolation/HelperMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

namespace quarn::helper
{
/** The helper's side of the control channel: it opens the target in this process and does
    what our plug-in asks of it, one request at a time, on this process's message thread
    (where the framework's hosting wants a target made, prepared and asked for its state).

    A thread of its own reads the channel and posts each request to the message thread; the
    answer goes back from there. What the target does of its own accord (its editor turns a
    knob, it changes its latency) is told to our plug-in as it happens. When the channel ends,
    our plug-in is gone: the message loop is stopped and the process ends.
*/
class TargetService : private juce::AudioProcessorListener
{
public:
    explicit TargetService (isolation::UniqueFd controlSocket);
    ~TargetService() override;

private:
    using Message = isolation::ControlChannel::Message;

    void readRequests();
    void handle (Message& request);
    void answer (const Message& request, std::vector<std::uint8_t> payload, isolation::UniqueFd descriptor = {});
    void tell (isolation::MessageType type, std::vector<std::uint8_t> payload);

    void stopPlaying();
    std::vector<std::uint8_t> scan (isolation::MessageReader&);
    std::vector<std::uint8_t> create (isolation::MessageReader&);
    std::vector<std::uint8_t> prepare (isolation::MessageReader&, isolation::UniqueFd region);
    std::vector<std::uint8_t> getState();
    std::vector<std::uint8_t> setState (isolation::MessageReader&);
    std::vector<std::uint8_t> valuesOfEveryParameter() const;
    static std::vector<std::uint8_t> writePrepared (const isolation::Prepared&);
    std::vector<std::uint8_t> isLayoutSupported (isolation::MessageReader&);
    std::vector<std::uint8_t> setLayout (isolation::MessageReader&);
    std::vector<std::uint8_t> parameterText (isolation::MessageReader&);
    std::vector<std::uint8_t> valueForText (isolation::MessageReader&);
    std::vector<std::uint8_t> openEditor (isolation::MessageReader&);

    isolation::TargetDescription describeTarget() const;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    isolation::ControlChannel channel;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    std::unique_ptr<juce::AudioPluginInstance> target; // message thread
    TargetEditor editor;                                 // message thread; goes before the target
    std::unique_ptr<BlockWorker> worker;                // message thread: while the target plays
    std::atomic<BlockWorker*> playing { nullptr };      // the worker, for the target's listener
    std::atomic<int> latencyTold { 0 };
    std::thread requestReader;
};
} // namespace quarn::helper
