/*
 * Keeps one record per MIDI channel of what the target last heard, and turns what it missed into
 * catch-up events. Tracking MIDI that reaches the target updates the held notes and pedal state;
 * tracking bypassed MIDI leaves those alone and fills only the waiting fields, judged against
 * them. On resuming, the caller empties the pending buffer, adds each channel's waiting events,
 * appends the block's own MIDI and tracks the result. That last step is what takes the released
 * notes out of the held set.
 */
#include "HeldNotes.h"

namespace quarn::hosting
{
namespace
{
    // Lies outside the 0 to 127 range of a MIDI data byte, so it cannot be mistaken for a recorded
    // value.
    constexpr std::uint8_t noValue = 255;
    // Bounds the catch-up burst: a channel adds at most 128 note-offs, 128 controllers, 128 key
    // pressures and 3 single events. At 3 bytes plus 6 of MidiBuffer bookkeeping each, 387 * 9 *
    // 16 = 55728 bytes.
    constexpr size_t pendingMidiBytes = 65536;

    enum MessageType
    {
        noteOff = 0x80,
        noteOn = 0x90,
        polyPressureChange = 0xa0,
        controllerChange = 0xb0,
        channelPressureChange = 0xd0,
        pitchBendChange = 0xe0
    };

    /** What note tracking reads from a channel message. A two-byte event has value 0, so a
        third byte that is not there is never read. */
    struct ChannelMessage
    {
        int type = 0;
        int channel = 0;
        int number = 0;
        int value = 0;
    };

    bool readChannelMessage (const juce::MidiMessageMetadata& event, ChannelMessage& message) noexcept
    {
        if (event.numBytes != 2 && event.numBytes != 3)
            return false;

        const int status = event.data[0];

        if (status >= 0xf0)
            return false;

        // Status 0x93 gives type 0x90 on channel 3. The masks keep number and value within 0 to
        // 127, which the array and NoteSet indexing relies on.
        message.type = status & 0xf0;
        message.channel = status & 0x0f;
        message.number = event.data[1] & 0x7f;
        message.value = event.numBytes == 3 ? (event.data[2] & 0x7f) : 0;
        return true;
    }

    bool endsNote (const ChannelMessage& m) noexcept
    {
        // MIDI lets a note-on with velocity 0 stand for a note-off, so callers must test this
        // before treating noteOn as a start.
        return m.type == noteOff || (m.type == noteOn && m.value == 0);
    }

    bool isController (const ChannelMessage& m, int number) noexcept
    {
        return m.type == controllerChange && m.number == number;
    }

    void followTarget (HeldNotes::Channel& channel, const ChannelMessage& m) noexcept
    {
        if (endsNote (m))
            channel.held.remove (m.number);
        else if (m.type == noteOn)
            channel.held.add (m.number);
        else if (isController (m, 64))
            channel.sustainHeld = m.value >= 64;
        else if (isController (m, 120) || isController (m, 123))
            channel.held.clear();
        else if (isController (m, 121))
            channel.sustainHeld = false;
    }

    /** Bank select, data entry, parameter selection, local control and the mode messages
        only make sense in the context of what surrounded them, so they are never replayed
        out of it. */
    bool isNeverReplayed (int controller) noexcept
    {
        return controller == 0 || controller == 6 || controller == 32 || controller == 38
            || (controller >= 96 && controller <= 101)
            || controller == 122 || controller >= 124;
    }

    // Breaks the reset into the values it stands for, so that a later change to one of them simply
    // overwrites its entry. Sustain goes through its own flag, and key pressure is zeroed only for
    // notes that are held or already have a value waiting.
    void recordResetAllControllers (HeldNotes::Channel& channel) noexcept
    {
        channel.channelPressure = 0;
        // The centre of the 14-bit range; addPending() sends it as data bytes 0 and 64.
        channel.pitchBend = 8192;
        channel.controllers[1] = 0;
        channel.controllers[11] = 127;
        channel.controllers[65] = channel.controllers[66] = channel.controllers[67] = 0;
        channel.sustainPending = channel.sustainPending || channel.sustainHeld;

        for (int note = 0; note < 128; ++note)
            if (channel.held.contains (note) || channel.polyPressure[(size_t) note] != noValue)
                channel.polyPressure[(size_t) note] = 0;
    }

    /** Returns true when something now waits for the target. */
    bool recordMissedController (HeldNotes::Channel& channel, const ChannelMessage& m) noexcept
    {
        if (m.number == 64)
        {
            // Only a release the target still needs is kept. A pedal press during bypass is
            // dropped, and does not cancel a release already waiting.
            if (m.value >= 64 || ! channel.sustainHeld)
                return false;

            channel.sustainPending = true;
            return true;
        }

        if (m.number == 120 || m.number == 123)
        {
            // Becomes separate note-offs for the notes the target holds; being a set union,
            // repeats add nothing.
            channel.pendingOff.addAll (channel.held);
            return ! channel.held.isEmpty();
        }

        if (m.number == 121)
        {
            recordResetAllControllers (channel);
            return true;
        }

        if (isNeverReplayed (m.number))
            return false;

        channel.controllers[(size_t) m.number] = (std::uint8_t) m.value;
        return true;
    }

    /** Returns true when something now waits for the target. */
    bool recordMissed (HeldNotes::Channel& channel, const ChannelMessage& m) noexcept
    {
        if (endsNote (m))
        {
            // The note began during bypass or has already ended for the target, so there is
            // nothing to release.
            if (! channel.held.contains (m.number))
                return false;

            channel.pendingOff.add (m.number);
            return true;
        }

        switch (m.type)
        {
            case polyPressureChange:
                channel.polyPressure[(size_t) m.number] = (std::uint8_t) m.value;
                return true;

            case controllerChange:
                return recordMissedController (channel, m);

            case channelPressureChange:
                // This message has a single data byte, so the pressure arrives in number, not
                // value.
                channel.channelPressure = m.number;
                return true;

            case pitchBendChange:
                // The low seven bits come first: data bytes 0 and 64 give 0 + 128 * 64 = 8192.
                channel.pitchBend = m.number + 128 * m.value;
                return true;

            default:
                return false;
        }
    }

    void addAtStart (juce::MidiBuffer& midi, int status, int first, int second)
    {
        const juce::uint8 bytes[] { (juce::uint8) status, (juce::uint8) first, (juce::uint8) second };
        // MidiBuffer places an event after those already at the same position, so the events play
        // in the order of the calls.
        midi.addEvent (bytes, 3, 0);
    }

    void addAtStart (juce::MidiBuffer& midi, int status, int first)
    {
        const juce::uint8 bytes[] { (juce::uint8) status, (juce::uint8) first };
        midi.addEvent (bytes, 2, 0);
    }

    void forgetWaiting (HeldNotes::Channel& channel) noexcept
    {
        // held and sustainHeld stay, since they describe the target and change only once track()
        // sees the events go out.
        channel.pendingOff.clear();
        channel.sustainPending = false;
        channel.controllers.fill (noValue);
        channel.polyPressure.fill (noValue);
        channel.channelPressure = -1;
        channel.pitchBend = -1;
    }
} // namespace

HeldNotes::Channel::Channel() noexcept
{
    // The arrays have no initialiser of their own; without this, addPending() would send
    // indeterminate values as controller changes.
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
    hasPending = false;
}

void HeldNotes::track (const juce::MidiBuffer& toTarget) noexcept
{
    for (const auto event : toTarget)
    {
        ChannelMessage m;

        if (readChannelMessage (event, m))
            followTarget (channels[(size_t) m.channel], m);
    }
}

void HeldNotes::trackBypassed (const juce::MidiBuffer& fromHost) noexcept
{
    for (const auto event : fromHost)
    {
        ChannelMessage m;

        // Set only when something was recorded, and never unset here, so a later irrelevant event
        // cannot lose earlier ones.
        if (readChannelMessage (event, m) && recordMissed (channels[(size_t) m.channel], m))
            hasPending = true;
    }
}

void HeldNotes::addPending (int channel)
{
    jassert (juce::isPositiveAndBelow (channel, 16));
    auto& record = channels[(size_t) channel];

    // Note-offs go before the pedal release, which then ends whatever the pedal was sustaining. On
    // channel 3 the status byte is 0x83.
    record.pendingOff.forEach ([&] (int note) { addAtStart (pendingMidi, noteOff | channel, note, 0); });

    if (record.sustainPending)
        addAtStart (pendingMidi, controllerChange | channel, 64, 0);

    // Controller 64 never appears here, because recordMissedController() diverts it to
    // sustainPending.
    for (int number = 0; number < 128; ++number)
        if (record.controllers[(size_t) number] != noValue)
            addAtStart (pendingMidi, controllerChange | channel, number, record.controllers[(size_t) number]);

    for (int note = 0; note < 128; ++note)
        if (record.polyPressure[(size_t) note] != noValue)
            addAtStart (pendingMidi, polyPressureChange | channel, note, record.polyPressure[(size_t) note]);

    if (record.channelPressure != -1)
        addAtStart (pendingMidi, channelPressureChange | channel, record.channelPressure);

    if (record.pitchBend != -1)
        addAtStart (pendingMidi, pitchBendChange | channel, record.pitchBend & 0x7f, (record.pitchBend >> 7) & 0x7f);

    forgetWaiting (record);
}
} // namespace quarn::hosting
