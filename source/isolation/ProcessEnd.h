#pragma once

#include <string>

namespace quarn::isolation
{
/** How a process ended, in words a developer reads in the status line: a signal with its
    description and name ("Segmentation fault (SIGSEGV)"), the code it exited with, or, for
    HelperProcess::unknownWaitStatus, that the host took the status before we could.
    `waitStatus` is what waitpid() reported for it. */
std::string describeProcessEnd (int waitStatus);

/** A signal's description and name, "Segmentation fault (SIGSEGV)", or its number. */
std::string describeSignal (int signalNumber);

/** Whether a process that ended so was ended by a signal (a crash, or a kill) rather than by
    exiting itself. */
bool endedBySignal (int waitStatus);
} // namespace quarn::isolation
