// Feeds arbitrary bytes to the processor as a host's saved state: setStateInformation, the
// deferred restore it leads to, and getStateInformation afterwards. Whatever the bytes, nothing
// may crash, and what the processor then saves must be a chunk it can read.

#include "plugin/MarrowickProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace juce
{
// The framework's own message-loop step on Linux (see tests/support/MessagePump.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // This thread becomes the message thread. The framework is never shut down: libFuzzer
    // leaves through exit(), where the framework's static teardown is not ours to order.
    [[maybe_unused]] static const auto initialised = []
    {
        juce::initialiseJuce_GUI();
        return true;
    }();

    MarrowickProcessor processor;
    dispatchPendingMessages(); // the deferred start: nothing remembered, no target

    processor.setStateInformation (data, (int) size); // on the message thread: restored at once
    dispatchPendingMessages();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    if (xml == nullptr || ! xml->hasTagName ("Marrowick") || xml->getChildByName ("Slots") == nullptr)
        std::abort();

    return 0;
}
