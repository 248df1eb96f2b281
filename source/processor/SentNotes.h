#pragma once

#include "NoteSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarn::hosting
{
/** Follows the notes the target sends to the host, so that they can all be released when the
    target is swapped or lost. Instrument build only.
*/
class SentNotes
{
public:
    SentNotes();

    /** Per MIDI channel: notes the target has sent a note-on for and no note-off since, and
        whether its last sustain value held the pedal down. */
    struct Channel
    {
        NoteSet notes;
        bool sustain = false;
    };

    std::array<Channel, 16> channels;

    /** Release everything at the next audio block. */
    bool releasePending = false;

    /** Work buffer of the release; reserved up front so the audio thread never grows it. */
    juce::MidiBuffer releaseMidi;
};
} // namespace quarn::hosting
