#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Plays a fixed cycle of notes, one every `period` samples from the first sample after a
    reset, on channel 1. Each new note-on is preceded, at the same sample, by the note-off of
    the note before it, so at most one note sounds at a time: a host that forwards what it
    receives can be checked note for note.
*/
class Arpeggio
{
public:
    Arpeggio (std::vector<int> notesToCycle, int periodInSamples);

    void reset();

    /** Replaces whatever `midi` holds with this block's notes. */
    void renderBlock (juce::MidiBuffer& midi, int numSamples);

private:
    const std::vector<int> notes;
    const int period;
    int samplesUntilNextNote = 0;
    size_t nextNoteIndex = 0;
    int soundingNote = -1;
};
