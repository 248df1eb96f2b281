#pragma once

#include "processor/MarrowickProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in window. It follows the processor through its observer interface and shows the
    build's title and the status line.
*/
class MarrowickEditor : public juce::AudioProcessorEditor,
                        private MarrowickProcessor::Listener
{
public:
    explicit MarrowickEditor (MarrowickProcessor& processorToShow);
    ~MarrowickEditor() override;

    void paint (juce::Graphics& g) override;

private:
    void statusChanged() override;

    MarrowickProcessor& marrowick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarrowickEditor)
};
