#pragma once

#include <optional>
#include <sys/types.h>

namespace quarn::isolation
{
/** The environment variable through which a helper learns the pid of the process that started
    it. HelperProcess sets it for every helper it starts, replacing any value inherited. */
inline constexpr const char* parentPidVariable = "MARROWICK_PARENT_PID";

/** The parent pid HelperProcess left in this process's environment, or nothing if the
    variable is missing or is not a pid (the helper was not started by HelperProcess).
    Call it before starting other threads: it reads the environment. */
std::optional<pid_t> parentPidFromEnvironment();

/** Makes the kernel kill this process (SIGKILL) as soon as its parent goes, so that a helper
    never outlives the host whose target it runs, however the host ended.

    Call it first thing in the helper's main(), before starting any thread. If the parent is
    no longer `expectedParent` (it died before the tie was made, and this process has been
    handed to another), the process exits at once with code 1 and this does not return.
    Returns false, and changes nothing, if the kernel refused the tie (errno says why). */
bool tieToParent (pid_t expectedParent);
} // namespace quarn::isolation
