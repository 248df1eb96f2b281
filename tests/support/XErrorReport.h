#pragma once

#include <juce_core/juce_core.h>

namespace testkit
{
/** While this exists, an X protocol error anywhere in the process fails the test that is
    running, with the request, the error and the resource named, instead of Xlib's default
    handler printing them and ending the process.

    Xlib keeps one error handler per process, shared by every connection, so this also covers
    the connections that the hosted test plug-ins' own copies of the framework open: they load
    the same libX11, and as plug-ins they install no handler of their own (a copy swaps in a
    handler of its own only for the moment it probes for shared-memory images, then puts this
    one back). An error while no
    test runs (before the first, after the last, or in a program that is no test runner) is
    printed and counted; the program must then fail, see errorsOutsideTests().

    Made once, in main(), before the framework opens its connection.
*/
class XErrorReport
{
public:
    XErrorReport();
    ~XErrorReport();

    /** How many errors came while no test was running. */
    static int errorsOutsideTests();

    /** How many errors came in all. */
    static int errorsSeen();

private:
    JUCE_DECLARE_NON_COPYABLE (XErrorReport)
};
} // namespace testkit
