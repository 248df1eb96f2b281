#pragma once

#include "hosting/HostedModules.h"
#include "support/MessagePump.h"

namespace testkit
{
/** Waits, dispatching messages, until every hosted module whose exit has run has been closed or
    left mapped by the thread that closes them. Returns whether that happened within `timeoutMs`. */
inline bool waitForModulesToClose (int timeoutMs = 20000)
{
    return pumpUntil ([] { return juce::hostedModulesBeingClosed() == 0; }, timeoutMs);
}
} // namespace testkit
