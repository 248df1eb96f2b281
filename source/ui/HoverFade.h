#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace quarn
{
/** A linear fade between rest (0) and hover (1), stepped at 60 Hz while it has somewhere to go.
    A change of direction mid-fade carries on from the current progress, so nothing jumps. */
class HoverFade : public juce::Timer
{
public:
    explicit HoverFade (double durationSeconds);

    /** Called after every step; owners repaint themselves here. */
    std::function<void()> onChange;

    double durationSeconds;
    bool hovered = false;
    float progress = 0.0f;

    void setHovered (bool shouldBeHovered);

    void timerCallback() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverFade)
};
} // namespace quarn
