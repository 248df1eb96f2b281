#pragma once

#include "NoteSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarn::hosting
{
/** Follows the MIDI given to the target, so that what it misses while the host bypasses the
    plug-in (note-offs, sustain release, controller, pressure and pitch-bend changes) can be
    delivered when processing resumes. Instrument build only.

    Everything but the constructor runs on the audio thread under the audio path's lock
    (reset() on whichever thread holds that lock for a swap): no operation allocates, locks or
    waits. The constructor reserves all the MIDI storage the catch-up events can need.

    Only channel messages of two or three bytes are tracked; system messages, SysEx and
    events of other lengths are ignored.
*/
class HeldNotes
{
public:
    HeldNotes();

    /** Per MIDI channel: what the target holds and what waits for it. */
    struct Channel
    {
        NoteSet held;
        NoteSet pendingOff;
        bool sustainHeld = false;
        bool sustainPending = false;
        std::array<std::uint8_t, 128> controllers;
        std::array<std::uint8_t, 128> polyPressure;
        std::int32_t channelPressure = -1;
        std::int32_t pitchBend = -1;

        Channel() noexcept;
    };

    /** Empties every channel record and the waiting flag. */
    void reset() noexcept;

    /** Records the note-ons, note-offs and sustain changes of MIDI about to reach the target,
        so that a later bypass knows which of the host's note-offs the target still needs. */
    void track (const juce::MidiBuffer& toTarget) noexcept;

    /** Records what the target misses from MIDI the host sends while bypassed: note-offs
        for notes it still holds, a sustain release and the latest controller, pressure and
        pitch-bend values. Notes started during bypass are never delivered. */
    void trackBypassed (const juce::MidiBuffer& fromHost) noexcept;

    /** Appends the events waiting for `channel` (0 to 15) to pendingMidi at position 0,
        then forgets them. Stays within the storage reserved at construction. */
    void addPending (int channel);

    std::array<Channel, 16> channels;
    bool hasPending = false;

    /** Receives the waiting events and then the block's own; its storage is reserved up
        front so that the audio thread never grows it. */
    juce::MidiBuffer pendingMidi;
};
} // namespace quarn::hosting
