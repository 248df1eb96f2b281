#include "SentNotes.h"

namespace quarn::hosting
{
namespace
{
    constexpr size_t releaseMidiBytes = 32768;

    bool isController (int type, int number, int expected) noexcept
    {
        return type == 0xb0 && number == expected;
    }

    void followTarget (SentNotes::Channel& channel, int type, int number, int value) noexcept
    {
        if (type == 0x80 || (type == 0x90 && value == 0))
            channel.notes.remove (number);
        else if (type == 0x90)
            channel.notes.add (number);
        else if (isController (type, number, 120) || isController (type, number, 123))
            channel.notes.clear();
        else if (isController (type, number, 121))
            channel.sustain = false;
        else if (isController (type, number, 64))
            channel.sustain = value >= 64;
    }

    void addAtStart (juce::MidiBuffer& midi, int status, int first, int second)
    {
        const juce::uint8 bytes[] { (juce::uint8) status, (juce::uint8) first, (juce::uint8) second };
        midi.addEvent (bytes, 3, 0);
    }

    void addReleases (juce::MidiBuffer& midi, const SentNotes::Channel& record, int channel)
    {
        record.notes.forEach ([&] (int note) { addAtStart (midi, 0x80 | channel, note, 0); });

        if (record.sustain)
            addAtStart (midi, 0xb0 | channel, 64, 0);
    }
} // namespace

SentNotes::SentNotes()
{
    releaseMidi.ensureSize (releaseMidiBytes);
}

void SentNotes::track (const juce::MidiBuffer& fromTarget) noexcept
{
    for (const auto event : fromTarget)
    {
        // Notes and pedal changes always take three bytes; nothing shorter can leave a note
        // sounding on the host's side.
        if (event.numBytes != 3)
            continue;

        const int status = event.data[0];
        followTarget (channels[(size_t) (status & 0x0f)], status & 0xf0, event.data[1] & 0x7f, event.data[2] & 0x7f);
    }
}

void SentNotes::release (juce::MidiBuffer& toHost)
{
    releasePending = false;
    releaseMidi.clear();

    for (int channel = 0; channel < 16; ++channel)
    {
        addReleases (releaseMidi, channels[(size_t) channel], channel);
        channels[(size_t) channel] = {};
    }

    if (releaseMidi.isEmpty())
        return;

    releaseMidi.addEvents (toHost, 0, -1, 0);

    // Copied rather than swapped, so that each buffer keeps its own storage and neither of
    // them has to grow again on a later block.
    toHost.clear();
    toHost.addEvents (releaseMidi, 0, -1, 0);
}
} // namespace quarn::hosting
