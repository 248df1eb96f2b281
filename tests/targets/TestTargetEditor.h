#pragma once

#include "KnobTurn.h"
#include "TargetConfig.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** A plain editor of the configured size. If the config asks for it, the editor resizes itself
    once a little after opening, the way real editors do once they have laid themselves out,
    and back again later if asked, so hosts can be tested on following plug-in-initiated
    resizes. It can also turn the level parameter as a user's drag would, or when a key is
    pressed in it, to show where the keyboard focus is.
*/
class TestTargetEditor : public juce::AudioProcessorEditor,
                         private juce::Timer
{
public:
    TestTargetEditor (juce::AudioProcessor& owner, const TargetConfig& config, juce::RangedAudioParameter* levelParameterToTurn);
    ~TestTargetEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void timerCallback() override;

    const int resizeWidth, resizeHeight, firstWidth, firstHeight, resizeBackAfterMs;
    bool resizedOnce = false;
    juce::RangedAudioParameter* const levelParameter;
    const float levelOnKey;

    KnobTurn knobTurn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestTargetEditor)
};
