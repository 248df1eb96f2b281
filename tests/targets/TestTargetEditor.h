#pragma once

#include "TargetConfig.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** A plain editor of the configured size. If the config asks for it, the editor resizes itself
    once a little after opening, the way real editors do once they have laid themselves out,
    so hosts can be tested on following a plug-in-initiated resize.
*/
class TestTargetEditor : public juce::AudioProcessorEditor,
                         private juce::Timer
{
public:
    TestTargetEditor (juce::AudioProcessor& owner, const TargetConfig& config);
    ~TestTargetEditor() override;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    const int resizeWidth, resizeHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestTargetEditor)
};
