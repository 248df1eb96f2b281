#include "MessagePump.h"

#include <chrono>
#include <thread>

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

double longestTurnWithin (int milliseconds, const std::function<bool()>& condition)
{
    return timeTurnsWithin (milliseconds, condition).longest;
}

TurnTimes timeTurnsWithin (int milliseconds, const std::function<bool()>& condition)
{
    using Clock = std::chrono::steady_clock;
    TurnTimes times;

    for (const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
         Clock::now() < end && ! (condition && condition());)
    {
        const auto start = Clock::now();

        if (juce::dispatchNextMessageOnSystemQueue (true))
        {
            const auto turn = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            times.longest = std::max (times.longest, turn);
            times.total += turn;
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    return times;
}
} // namespace testkit
