/*
 * Checks the wording for wait statuses taken from real children, not from numbers put together by
 * hand. Each case forks, lets the child end itself in a given way, and passes what waitpid()
 * stored to endedBySignal() and describeProcessEnd().
 */
#include "isolation/ProcessEnd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** The status waitpid() reports for a child that ran `body`. */
template <typename Body>
int statusOfChildThat (Body body)
{
    const auto child = ::fork();

    if (child == 0)
    {
        // If the body returns, the child exits with 0, so a signal that failed to end it shows as
        // a wrong result.
        body();
        ::_exit (0);
    }

    int status = 0;
    ::waitpid (child, &status, 0);
    return status;
}

TEST (ProcessEnd, SaysWhichSignalEndedItInWordsAndByName)
{
    struct Case { int signalNumber; const char* expected; };

    const Case cases[] = {
        { SIGSEGV, "Segmentation fault (SIGSEGV)" },
        { SIGABRT, "Aborted (SIGABRT)" },
        { SIGBUS,  "Bus error (SIGBUS)" },
        { SIGFPE,  "Floating point exception (SIGFPE)" },
        { SIGILL,  "Illegal instruction (SIGILL)" },
        { SIGKILL, "Killed (SIGKILL)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // The default action is restored in the child first, as a handler inherited across fork()
        // could catch the signal.
        const auto status = statusOfChildThat ([&] { ::signal (c.signalNumber, SIG_DFL); ::raise (c.signalNumber); });
        EXPECT_TRUE (quarn::isolation::endedBySignal (status));
        EXPECT_EQ (quarn::isolation::describeProcessEnd (status), c.expected);
    }
}

TEST (ProcessEnd, SaysTheCodeAProcessExitedWith)
{
    const auto status = statusOfChildThat ([] { ::_exit (3); });
    EXPECT_FALSE (quarn::isolation::endedBySignal (status));
    EXPECT_EQ (quarn::isolation::describeProcessEnd (status), "Exited with code 3");
}
} // namespace
