#include "support/XErrorReport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
// A hosted plug-in's copy of the framework opens a connection of its own, through the same
// libX11; so does this test. An error on it must fail the running test and name the request.
TEST (XErrorReport, AnErrorOnAnyConnectionFailsTheRunningTestNamingTheRequest)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    const auto root = DefaultRootWindow (display);
    const auto gone = XCreateSimpleWindow (display, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow (display, gone);

    const auto errorsBefore = testkit::XErrorReport::errorsSeen();
    const auto expected = "BadWindow (invalid Window parameter) (code 3) on request X_QueryTree (15.0), resource 0x"
                          + juce::String::toHexString ((juce::int64) gone);
    Window foundRoot = 0, parent = 0, *children = nullptr;
    unsigned int childCount = 0;

    EXPECT_NONFATAL_FAILURE (XQueryTree (display, gone, &foundRoot, &parent, &children, &childCount),
                             expected.toRawUTF8());
    EXPECT_EQ (testkit::XErrorReport::errorsSeen(), errorsBefore + 1);

    XCloseDisplay (display);
}
} // namespace
