#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A user's drag of a knob: a gesture around one new value of `parameter`, on the message
    thread as an editor's own controls would make it, once, a while after start(). */
class KnobTurn final : private juce::Timer
{
public:
    ~KnobTurn() override { stopTimer(); }

    void start (juce::RangedAudioParameter& parameterToTurn, float newValue, int afterMs)
    {
        parameter = &parameterToTurn;
        value = newValue;
        startTimer (afterMs);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
    }

    juce::RangedAudioParameter* parameter = nullptr;
    float value = 0.0f;
};
