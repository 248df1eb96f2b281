#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quarn
{
/** A new editor of `processor`, which becomes its active editor and belongs to the caller,
    or null when it has none or cannot make one. Later framework versions offer this as
    AudioProcessor::createEditorAndMakeActive(); the version we build against only offers
    createEditorIfNeeded(), which hands back an editor that is already active instead of a
    new one, so an editor that is still active elsewhere gives null here: it has an owner. */
inline std::unique_ptr<juce::AudioProcessorEditor> createEditorAndMakeActive (juce::AudioProcessor& processor)
{
    if (processor.getActiveEditor() != nullptr)
        return {};

    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
}
} // namespace quarn
