/*
 * Runs the editor's scripted behaviour on timers: the constructor opens at the first size and
 * starts the resize and knob turn the config asks for. One timer serves both resizes, with
 * resizedOnce telling the ticks apart, and a key press sets the level parameter.
 */
#include "TestTargetEditor.h"

TestTargetEditor::TestTargetEditor (juce::AudioProcessor& owner, const TargetConfig& config, juce::RangedAudioParameter* levelParameterToTurn)
    : AudioProcessorEditor (owner)
    , resizeWidth (config.resizeWidth)
    , resizeHeight (config.resizeHeight)
    , firstWidth (config.editorWidth)
    , firstHeight (config.editorHeight)
    , resizeBackAfterMs (config.resizeBackAfterMs)
    , levelParameter (levelParameterToTurn)
    , levelOnKey (config.levelOnKey)
{
    setSize (config.editorWidth, config.editorHeight);
    setWantsKeyboardFocus (levelOnKey >= 0.0f && levelParameter != nullptr);

    if (resizeWidth > 0 && resizeHeight > 0)
        startTimer (config.resizeAfterMs);

    if (config.turnLevelTo >= 0.0f && levelParameter != nullptr && ! config.turnLevelWithoutEditor)
        knobTurn.start (*levelParameter, config.turnLevelTo, config.turnLevelAfterMs);
}

TestTargetEditor::~TestTargetEditor()
{
    stopTimer();
}

void TestTargetEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkslategrey);
    g.setColour (juce::Colours::white);
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}

bool TestTargetEditor::keyPressed (const juce::KeyPress&)
{
    // The constructor asks for the focus only when there is a level parameter, so past this test
    // the pointer is not null.
    if (! getWantsKeyboardFocus())
        return false;

    levelParameter->beginChangeGesture();
    levelParameter->setValueNotifyingHost (levelOnKey);
    levelParameter->endChangeGesture();
    return true;
}

void TestTargetEditor::timerCallback()
{
    stopTimer();

    // exchange returns the old flag: false on the first tick, which resizes, and true on the
    // second, which goes back.
    if (std::exchange (resizedOnce, true))
    {
        setSize (firstWidth, firstHeight);
        return;
    }

    setSize (resizeWidth, resizeHeight);

    if (resizeBackAfterMs > 0)
        startTimer (resizeBackAfterMs);
}
