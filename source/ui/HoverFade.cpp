/*
 * Moves `progress` towards the hovered or resting end on a timer that setHovered() starts.
 */
#include "ui/HoverFade.h"

namespace quarn
{
HoverFade::HoverFade (double duration)
    : durationSeconds (duration)
{
}

void HoverFade::setHovered (bool shouldBeHovered)
{
    if (shouldBeHovered == hovered)
        return;

    hovered = shouldBeHovered;
    startTimerHz (60);
}

void HoverFade::timerCallback()
{
    const auto goal = hovered ? 1.0f : 0.0f;
    // A duration of 0.2 seconds gives 1/12 a step, so 12 ticks for a full fade.
    const auto step = (float) (1.0 / (durationSeconds * 60.0));

    if (goal <= progress)
        progress = juce::jmax (progress - step, goal);
    else
        progress = juce::jmin (progress + step, goal);

    if (onChange)
        onChange();

    // Exact comparison works because the clamping above lands on `goal` itself.
    if (progress == goal)
        stopTimer();
}
} // namespace quarn
