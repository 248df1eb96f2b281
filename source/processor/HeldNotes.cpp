/*
 * Puts the per-channel MIDI records into their empty state, reserving buffer space only at
 * construction.
 */
#include "HeldNotes.h"

namespace quarn::hosting
{
namespace
{
    // MIDI data bytes stop at 127, so 255 cannot be a received value.
    constexpr std::uint8_t noValue = 255;
    constexpr size_t pendingMidiBytes = 65536;
} // namespace

HeldNotes::Channel::Channel() noexcept
{
    controllers.fill (noValue);
    polyPressure.fill (noValue);
}

HeldNotes::HeldNotes()
{
    pendingMidi.ensureSize (pendingMidiBytes);
}

void HeldNotes::reset() noexcept
{
    channels.fill (Channel {});
    // Events already in pendingMidi are left there.
    hasPending = false;
}
} // namespace quarn::hosting
