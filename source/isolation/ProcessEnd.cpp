/*
 * Turns the raw wait status of a finished process into readable text, or into a yes or no on
 * whether a signal ended it.
 */
#include "ProcessEnd.h"

#include <cstring>
#include <sys/wait.h>

namespace quarn::isolation
{
namespace
{
std::string describeSignal (int signalNumber)
{
    const auto* description = ::sigdescr_np (signalNumber);
    const auto* name = ::sigabbrev_np (signalNumber);

    // Both lookups give null for a number that is no known signal, and a string must not be built
    // from null.
    if (description == nullptr || name == nullptr)
        return "Signal " + std::to_string (signalNumber);

    return std::string (description) + " (SIG" + name + ")";
}
} // namespace

std::string describeProcessEnd (int waitStatus)
{
    if (WIFSIGNALED (waitStatus))
        return describeSignal (WTERMSIG (waitStatus));

    if (WIFEXITED (waitStatus))
        return "Exited with code " + std::to_string (WEXITSTATUS (waitStatus));

    // The status of a stopped child, say, matches neither test.
    return "Ended with status " + std::to_string (waitStatus);
}

bool endedBySignal (int waitStatus)
{
    return WIFSIGNALED (waitStatus);
}
} // namespace quarn::isolation
