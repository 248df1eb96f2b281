#include "ParentTie.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

namespace quarn::isolation
{
std::optional<pid_t> parentPidFromEnvironment()
{
    const auto* text = std::getenv (parentPidVariable);

    if (text == nullptr || *text == '\0')
        return std::nullopt;

    errno = 0;
    char* end = nullptr;
    const auto value = std::strtol (text, &end, 10);

    if (errno != 0 || *end != '\0' || value <= 0 || static_cast<pid_t> (value) != value)
        return std::nullopt;

    return static_cast<pid_t> (value);
}

bool tieToParent (pid_t expectedParent)
{
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return false;

    // The tie only covers a parent that dies from now on. One that died before it was made
    // has already handed us to init or a subreaper, which getppid() then names instead.
    if (::getppid() != expectedParent)
        ::_exit (1);

    return true;
}
} // namespace quarn::isolation
