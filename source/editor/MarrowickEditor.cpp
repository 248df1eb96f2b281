#include "MarrowickEditor.h"

MarrowickEditor::MarrowickEditor (MarrowickProcessor& processorToShow)
    : juce::AudioProcessorEditor (processorToShow),
      marrowick (processorToShow)
{
    marrowick.listeners.add (this);
    setSize (600, 400);
}

MarrowickEditor::~MarrowickEditor()
{
    marrowick.listeners.remove (this);
}

void MarrowickEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c1e));

    auto area = getLocalBounds().reduced (16);
    g.setColour (juce::Colours::white);
    g.setFont (18.0f);
    g.drawText (marrowick.getName().toUpperCase(), area.removeFromTop (28), juce::Justification::centredLeft);

    g.setColour (marrowick.statusIsError ? juce::Colour (0xfff25a5a) : juce::Colours::lightgrey);
    g.setFont (14.0f);
    g.drawText (marrowick.statusText, area.removeFromTop (24), juce::Justification::centredLeft);
}

void MarrowickEditor::statusChanged()
{
    repaint();
}
