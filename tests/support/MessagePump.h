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
} // namespace testkit
