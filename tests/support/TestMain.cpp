#include "UniqueSymbols.h"
#include "XErrorReport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The thread running the tests is the message thread: tests pump its loop themselves.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testkit::anchorUniqueSymbols();
    const testkit::XErrorReport xErrors;
    auto result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    // An error after the last test, while the framework shuts down, has no test left to fail.
    return testkit::XErrorReport::errorsOutsideTests() > 0 ? 1 : result;
}
