#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>
#include <iomanip>
#include <ostream>
#include <vector>

namespace midi_events
{
/** One MIDI event as the tests write and compare it: its raw bytes, any length, and its
    sample position. */
struct Event
{
    std::vector<int> bytes;
    int position = 0;

    bool operator== (const Event& other) const { return bytes == other.bytes && position == other.position; }
    Event at (int samplePosition) const { return { bytes, samplePosition }; }
};

inline std::ostream& operator<< (std::ostream& out, const Event& event)
{
    out << "[" << std::hex << std::setfill ('0');

    for (size_t i = 0; i < event.bytes.size(); ++i)
        out << (i == 0 ? "" : " ") << std::setw (2) << event.bytes[i];

    return out << std::dec << " @" << event.position << "]";
}

using Events = std::vector<Event>;

inline Event noteOn (int channel, int note, int velocity) { return { { 0x90 | channel, note, velocity } }; }
inline Event noteOff (int channel, int note)              { return { { 0x80 | channel, note, 0 } }; }
inline Event controller (int channel, int number, int value) { return { { 0xb0 | channel, number, value } }; }
inline Event polyPressure (int channel, int note, int value) { return { { 0xa0 | channel, note, value } }; }
inline Event channelPressure (int channel, int value)     { return { { 0xd0 | channel, value } }; }
inline Event pitchBend (int channel, int lsb, int msb)    { return { { 0xe0 | channel, lsb, msb } }; }
inline Event programChange (int channel, int program)     { return { { 0xc0 | channel, program } }; }
inline Event raw (std::initializer_list<int> bytes)       { return { bytes }; }

/** The buffer holding exactly these events. The framework trims events longer than their
    status byte implies, so the tests only ever shorten channel messages. */
inline juce::MidiBuffer midiOf (const Events& events)
{
    juce::MidiBuffer midi;

    for (const auto& event : events)
    {
        std::vector<juce::uint8> bytes (event.bytes.begin(), event.bytes.end());
        midi.addEvent (bytes.data(), (int) bytes.size(), event.position);
    }

    return midi;
}

inline Events eventsOf (const juce::MidiBuffer& midi)
{
    Events events;

    for (const auto metadata : midi)
        events.push_back ({ std::vector<int> (metadata.data, metadata.data + metadata.numBytes), metadata.samplePosition });

    return events;
}
} // namespace midi_events
