#pragma once

#include "NoteSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarn::hosting
{
/** Follows the notes the target sends to the host, so that they can all be released when the
    target is swapped or lost. Instrument build only.

    Everything but the constructor runs on the audio thread under the audio path's lock:
    no operation locks or waits, and none allocates. release() builds its result in storage
    reserved at construction, which holds a note-off for every note on every channel with room
    to spare; only a host block too large to share that room, or a host buffer too small for
    the result, could make a buffer grow.

    Only three-byte note and controller messages are tracked; anything else the target sends
    passes through untouched.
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

    /** Records the note-ons, note-offs and sustain changes in MIDI the target produced. */
    void track (const juce::MidiBuffer& fromTarget) noexcept;

    /** Puts a note-off for every note recorded, and a sustain release where the pedal was
        down, at position 0 in front of the events already in `toHost`, then forgets them.
        Leaves `toHost` untouched when nothing was recorded. Clears releasePending. */
    void release (juce::MidiBuffer& toHost);

    std::array<Channel, 16> channels;

    /** Release everything at the next audio block. */
    bool releasePending = false;

    /** Work buffer of the release; reserved up front so the audio thread never grows it. */
    juce::MidiBuffer releaseMidi;
};
} // namespace quarn::hosting
