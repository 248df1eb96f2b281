#include "XErrorReport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <pthread.h>

#include <atomic>
#include <iostream>

// Xlib calls the handler from inside its own call, on whichever thread read the error off the
// connection: it may describe the error from Xlib's local tables but must make no request.

namespace testkit
{
namespace
{
    std::atomic<int> seen { 0 }, outsideTests { 0 };
    XErrorHandler previousHandler = nullptr;

    // The system's name of this thread: the hosted plug-ins' threads are unknown to our copy of
    // the framework.
    juce::String currentThreadName()
    {
        char name[32] = {};
        pthread_getname_np (pthread_self(), name, sizeof (name));
        return name;
    }

    juce::String describe (Display* display, const XErrorEvent& error)
    {
        char errorText[128] = {};
        char requestName[128] = {};
        XGetErrorText (display, error.error_code, errorText, (int) sizeof (errorText));
        XGetErrorDatabaseText (display, "XRequest", juce::String (error.request_code).toRawUTF8(),
                               "an extension's request", requestName, (int) sizeof (requestName));

        return "X error " + juce::String (errorText) + " (code " + juce::String (error.error_code) + ")"
               + " on request " + juce::String (requestName) + " (" + juce::String (error.request_code)
               + "." + juce::String (error.minor_code) + ")"
               + ", resource 0x" + juce::String::toHexString ((juce::int64) error.resourceid)
               + ", serial " + juce::String ((juce::int64) error.serial)
               + ", thread '" + currentThreadName() + "'\n"
               + juce::SystemStats::getStackBacktrace();
    }

    int reportError (Display* display, XErrorEvent* error)
    {
        const auto description = describe (display, *error);
        ++seen;

        // Failures can be added from any thread; the running test takes them.
        if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
        {
            ADD_FAILURE() << description;
        }
        else
        {
            ++outsideTests;
            std::cerr << description << std::endl;
        }

        return 0;
    }
} // namespace

XErrorReport::XErrorReport()
{
    previousHandler = XSetErrorHandler (reportError);
}

XErrorReport::~XErrorReport()
{
    XSetErrorHandler (previousHandler);
}

int XErrorReport::errorsOutsideTests()
{
    return outsideTests;
}

int XErrorReport::errorsSeen()
{
    return seen;
}
} // namespace testkit
