/*
 * Writes notes from a countdown that carries over from block to block, so their timing does not
 * depend on block sizes.
 */
#include "Arpeggio.h"

// A period of at least 1 lets renderBlock's loop end.
Arpeggio::Arpeggio (std::vector<int> notesToCycle, int periodInSamples)
    : notes (std::move (notesToCycle))
    , period (juce::jmax (1, periodInSamples))
{
}

void Arpeggio::reset()
{
    samplesUntilNextNote = 0;
    nextNoteIndex = 0;
    soundingNote = -1;
}

void Arpeggio::renderBlock (juce::MidiBuffer& midi, int numSamples)
{
    midi.clear();

    if (notes.empty())
        return;

    constexpr auto channel = 1;
    constexpr auto velocity = (juce::uint8) 100;

    while (samplesUntilNextNote < numSamples)
    {
        if (soundingNote >= 0)
            midi.addEvent (juce::MidiMessage::noteOff (channel, soundingNote), samplesUntilNextNote);

        soundingNote = notes[nextNoteIndex];
        nextNoteIndex = (nextNoteIndex + 1) % notes.size();
        midi.addEvent (juce::MidiMessage::noteOn (channel, soundingNote, velocity), samplesUntilNextNote);
        samplesUntilNextNote += period;
    }

    // Makes the countdown relative to the next block: period 4800 and a first block of 512 leave
    // 4288.
    samplesUntilNextNote -= numSamples;
}
