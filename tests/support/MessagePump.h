#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace testkit
{
/** Dispatches messages on this (the message) thread until `condition` holds or `timeoutMs`
    has passed. Returns whether the condition held. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Dispatches messages on this thread for `milliseconds`. */
void pumpFor (int milliseconds);

/** Dispatches messages on this thread one at a time (a turn of the message loop: one message
    or window-system event) for `milliseconds`, or until `condition` holds, and returns the
    longest turn in milliseconds. */
double longestTurnWithin (int milliseconds, const std::function<bool()>& condition = {});

/** The turns longestTurnWithin() dispatches: the longest, and all of them together. */
struct TurnTimes
{
    double longest = 0.0, total = 0.0;
};

TurnTimes timeTurnsWithin (int milliseconds, const std::function<bool()>& condition = {});
} // namespace testkit
