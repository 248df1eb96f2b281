#pragma once

#include "NoteSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarn::hosting
{
/** Follows the MIDI given to the target, so that what it misses while the host bypasses the
    plug-in (note-offs, sustain release, controller, pressure and pitch-bend changes) can be
    delivered when processing resumes. Instrument build only.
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

    std::array<Channel, 16> channels;
    bool hasPending = false;

    /** Receives the waiting events and then the block's own; its storage is reserved up
        front so that the audio thread never grows it. */
    juce::MidiBuffer pendingMidi;
};
} // namespace quarn::hosting
