#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The thread running the tests is the message thread: tests pump its loop themselves.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
