#pragma once

#include <sys/types.h>

namespace quarn::isolation
{
/** Whether a debugger (any tracer) is attached to process `pid`. A helper stopped at a
    breakpoint answers nothing, and must not be ended as hung for it. */
bool isBeingDebugged (pid_t pid);

/** Whether process `pid` is held stopped by its debugger, at a breakpoint say: nothing sent to
    it is answered until the developer lets it go on. */
bool isStoppedInADebugger (pid_t pid);
} // namespace quarn::isolation
