#include "MessagePump.h"

namespace juce
{
// The framework's own message-loop step on Linux. Its public wrapper, runDispatchLoopUntil,
// exists only where modal loops are permitted, which we keep off in the shared framework
// build because the plug-ins must not run modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testkit
{
namespace
{
    void dispatchPendingMessages()
    {
        // Bounded, so that a message which keeps re-posting itself cannot hold a test forever.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }
} // namespace

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        dispatchPendingMessages();

        if (condition())
            return true;

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (2);
    }
}

void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}
} // namespace testkit
