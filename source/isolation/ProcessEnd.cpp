/*
 * Turns a raw wait status into words or a yes/no answer, testing for HelperProcess's made-up
 * status before the wait macros see it.
 */
#include "ProcessEnd.h"

#include "HelperProcess.h"

#include <cstring>
#include <sys/wait.h>

namespace quarn::isolation
{
std::string describeSignal (int signalNumber)
{
    const auto* description = ::sigdescr_np (signalNumber);
    const auto* name = ::sigabbrev_np (signalNumber);

    // Real-time signals have neither text, so 40 gives "Signal 40".
    if (description == nullptr || name == nullptr)
        return "Signal " + std::to_string (signalNumber);

    return std::string (description) + " (SIG" + name + ")";
}

std::string describeProcessEnd (int waitStatus)
{
    // 0xffff has 0x7f in its low seven bits, which neither macro below accepts, so without this
    // test it would read "Ended with status 65535".
    if (waitStatus == HelperProcess::unknownWaitStatus)
        return "Ended, but how is not known: the host took its exit status (it ignores SIGCHLD, or reaps every child)";

    if (WIFSIGNALED (waitStatus))
        return describeSignal (WTERMSIG (waitStatus));

    if (WIFEXITED (waitStatus))
        return "Exited with code " + std::to_string (WEXITSTATUS (waitStatus));

    return "Ended with status " + std::to_string (waitStatus);
}

bool endedBySignal (int waitStatus)
{
    return waitStatus != HelperProcess::unknownWaitStatus && WIFSIGNALED (waitStatus);
}
} // namespace quarn::isolation
