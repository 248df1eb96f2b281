/*
 * Checks how SentNotes records the notes and sustain pedals left held by the MIDI given to
 * track(), and how release() ends them at the front of a host's buffer and forgets them. A table
 * of cases drives one parameterised test, where a fresh SentNotes tracks one block and releases
 * into another. The separate tests cover state carried from block to block, the releasePending
 * flag and the buffers' storage. In a processed block release() has to run before track(), so that
 * it ends earlier notes and not those just arriving.
 */
#include "support/MidiEvents.h"
#include "audio/SentNotes.h"

#include <gtest/gtest.h>

namespace
{
using quarn::hosting::SentNotes;
using namespace midi_events;

bool recordsNothing (const SentNotes& notes)
{
    for (const auto& channel : notes.channels)
        if (! channel.notes.isEmpty() || channel.sustain)
            return false;

    return true;
}

// Releases into a copy of `block` and returns what the host would receive.
Events releaseInto (SentNotes& notes, const Events& block)
{
    // release() edits the buffer it is given, so it works on one built from the events and `block`
    // stays as it was, while `notes` is the caller's own and loses its record.
    auto toHost = midiOf (block);
    notes.release (toHost);
    return eventsOf (toHost);
}

//==============================================================================
struct ReleaseCase
{
    const char* name;
    Events fromTarget;
    Events block;
    Events toHost;
};

std::ostream& operator<< (std::ostream& out, const ReleaseCase& c) { return out << c.name; }

class SentNotesRelease : public ::testing::TestWithParam<ReleaseCase>
{
};

TEST_P (SentNotesRelease, EndsEveryNoteTheTargetLeftSounding)
{
    const auto& c = GetParam();
    SentNotes notes;
    notes.track (midiOf (c.fromTarget));

    EXPECT_EQ (releaseInto (notes, c.block), c.toHost);
    EXPECT_TRUE (recordsNothing (notes));
}

// A pedal value of 64 counts as down and 63 as up. In the sustain case channel 0 holds just a
// pedal, so that is lifted first, then channel 1's note ends, then its pedal. All sound off (120)
// drops the notes but leaves the pedal to be lifted. In the masking case the velocity 0x80 becomes
// 0 and ends note 62. In the time-order case note 60 starts at 10 and ends at 200, while note 64
// ends at 20 and starts at 300, so 64 alone is released.
const ReleaseCase releaseCases[] {
    { "NothingSentLeavesTheBlockAlone", {}, { noteOn (0, 60, 9).at (5), raw ({ 0xf8 }).at (7) }, { noteOn (0, 60, 9).at (5), raw ({ 0xf8 }).at (7) } },
    { "SoundingNoteIsReleased", { noteOn (0, 60, 100) }, {}, { noteOff (0, 60) } },
    { "NoteOffForgetsTheNote", { noteOn (0, 60, 100), noteOff (0, 60) }, {}, {} },
    { "NoteOnWithoutVelocityForgetsTheNote", { noteOn (0, 60, 100), noteOn (0, 60, 0) }, {}, {} },
    { "NotesAscendingWithinChannelsInOrder", { noteOn (3, 70, 9), noteOn (0, 64, 9), noteOn (3, 50, 9), noteOn (0, 63, 9), noteOn (0, 40, 9), noteOn (15, 127, 9), noteOn (0, 0, 9) }, {}, { noteOff (0, 0), noteOff (0, 40), noteOff (0, 63), noteOff (0, 64), noteOff (3, 50), noteOff (3, 70), noteOff (15, 127) } },
    { "SustainIsLiftedAfterItsChannelsNotes", { noteOn (1, 60, 9), controller (1, 64, 100), controller (0, 64, 64) }, {}, { controller (0, 64, 0), noteOff (1, 60), controller (1, 64, 0) } },
    { "LiftedSustainNeedsNoRelease", { controller (0, 64, 127), controller (0, 64, 63) }, {}, {} },
    { "ResetAllControllersLiftsSustain", { noteOn (0, 60, 9), controller (0, 64, 127), controller (0, 121, 0) }, {}, { noteOff (0, 60) } },
    { "AllNotesOffForgetsTheChannel", { noteOn (0, 60, 9), noteOn (0, 61, 9), noteOn (1, 62, 9), controller (0, 123, 0) }, {}, { noteOff (1, 62) } },
    { "AllSoundOffForgetsTheChannel", { noteOn (0, 60, 9), controller (0, 64, 127), controller (0, 120, 0) }, {}, { controller (0, 64, 0) } },
    { "OtherMessagesAreNotTracked", { controller (0, 7, 127), polyPressure (0, 60, 9), pitchBend (0, 1, 2), programChange (0, 3) }, {}, {} },
    { "NoteOffsGoFirstAtPositionZero", { noteOn (0, 60, 9) }, { noteOn (0, 72, 9), controller (0, 1, 5), noteOff (0, 72).at (100) }, { noteOff (0, 60), noteOn (0, 72, 9), controller (0, 1, 5), noteOff (0, 72).at (100) } },
    { "BlockEventsKeepTheirBytesAndPositions", { noteOn (2, 60, 9) }, { raw ({ 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }), raw ({ 0x90, 61 }).at (3), raw ({ 0xf8 }).at (10), channelPressure (1, 5).at (511) }, { noteOff (2, 60), raw ({ 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }), raw ({ 0x90, 61 }).at (3), raw ({ 0xf8 }).at (10), channelPressure (1, 5).at (511) } },
    { "TwoByteNoteOnIsNotTracked", { raw ({ 0x90, 60 }) }, {}, {} },
    { "TwoByteNoteOffDoesNotForget", { noteOn (0, 60, 9), raw ({ 0x80, 60 }), raw ({ 0xb0, 123 }) }, {}, { noteOff (0, 60) } },
    { "SystemMessagesAreNotTracked", { raw ({ 0xf2, 60, 100 }), raw ({ 0xf0, 60, 0xf7 }), raw ({ 0xff, 0x2f, 0x00 }), raw ({ 0xf1, 60 }), raw ({ 0xf8 }) }, {}, {} },
    { "DataBytesAreMaskedTo7Bits", { raw ({ 0x90, 0x80 | 60, 0x7f }), raw ({ 0xb0, 0x80 | 64, 0xff }), raw ({ 0x90, 62, 1 }), raw ({ 0x90, 62, 0x80 }) }, {}, { noteOff (0, 60), controller (0, 64, 0) } },
    { "EventsCountInTimeOrder", { noteOff (0, 60).at (200), noteOn (0, 60, 100).at (10), noteOn (0, 64, 100).at (300), noteOff (0, 64).at (20) }, {}, { noteOff (0, 64) } },
};

// Names have to be unique and made of letters and digits, since GoogleTest builds each test's name
// from them.
INSTANTIATE_TEST_SUITE_P (Cases, SentNotesRelease, ::testing::ValuesIn (releaseCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (SentNotes, ReleasingForgetsAndIsNotRepeated)
{
    SentNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 9), controller (0, 64, 127) }));

    EXPECT_EQ (releaseInto (notes, {}), (Events { noteOff (0, 60), controller (0, 64, 0) }));
    EXPECT_EQ (releaseInto (notes, { noteOn (0, 61, 9) }), Events { noteOn (0, 61, 9) });
}

TEST (SentNotes, ReleasingClearsThePendingRequestEvenWithNothingToRelease)
{
    SentNotes notes;
    // Set by hand with nothing tracked: if release() returned early without clearing the flag, the
    // next processed block would ask for a release again.
    notes.releasePending = true;

    juce::MidiBuffer toHost;
    notes.release (toHost);

    EXPECT_FALSE (notes.releasePending);
    EXPECT_TRUE (toHost.isEmpty());
}

TEST (SentNotes, NothingToReleaseLeavesTheHostsBufferUntouched)
{
    SentNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 9), noteOff (0, 60) }));
    auto toHost = midiOf ({ noteOn (0, 60, 9).at (4) });
    // Comparing events would not reveal that the buffer had been rebuilt or swapped, so its
    // storage address is kept to compare as well.
    const auto* storage = toHost.data.begin();

    notes.release (toHost);

    EXPECT_EQ (toHost.data.begin(), storage);
    EXPECT_EQ (eventsOf (toHost), Events { noteOn (0, 60, 9).at (4) });
}

// The processor's order for a processed block: release on request, then track the output.
void processedBlock (SentNotes& notes, juce::MidiBuffer& fromTarget)
{
    if (notes.releasePending)
        notes.release (fromTarget);

    // After a release the buffer starts with the endings that were added. Tracking them does no
    // harm, as they come before the new notes: off 60 then on 60 leaves 60 held.
    notes.track (fromTarget);
}

TEST (SentNotes, ReplacedTargetsNotesEndAtTheStartOfTheNextBlock)
{
    SentNotes notes;
    auto first = midiOf ({ noteOn (0, 60, 9), noteOn (1, 48, 9).at (64) });
    processedBlock (notes, first);

    notes.releasePending = true;
    auto second = midiOf ({ noteOn (0, 60, 100).at (0), noteOn (0, 67, 100).at (32) });
    processedBlock (notes, second);

    EXPECT_EQ (eventsOf (second), (Events { noteOff (0, 60), noteOff (1, 48), noteOn (0, 60, 100), noteOn (0, 67, 100).at (32) }));

    // The new target's notes are the ones recorded now.
    EXPECT_EQ (releaseInto (notes, {}), (Events { noteOff (0, 60), noteOff (0, 67) }));
}

TEST (SentNotes, BypassedBlockEndsTheArpeggiatorsNote)
{
    SentNotes notes;
    auto processed = midiOf ({ noteOn (0, 60, 9).at (100), noteOff (0, 60).at (200), noteOn (0, 64, 9).at (300) });
    processedBlock (notes, processed);

    juce::MidiBuffer bypassed;
    // A bypassed block calls release() directly, without the flag. Note 60 ended at 200, so only
    // the 64 begun at 300 is left.
    notes.release (bypassed);

    EXPECT_EQ (eventsOf (bypassed), Events { noteOff (0, 64) });
}

TEST (SentNotes, ReleasingEverythingStaysWithinTheReservedStorage)
{
    SentNotes notes;
    // The largest record possible: 16 channels of 128 notes and a pedal make 2064 events. JUCE
    // stores a three-byte message in 9 bytes, so the endings take 18576 bytes and fit in 32768.
    Events everything;

    for (int channel = 0; channel < 16; ++channel)
    {
        for (int k = 0; k < 128; ++k)
            everything.push_back (noteOn (channel, k, 1));

        everything.push_back (controller (channel, 64, 127));
    }

    notes.track (midiOf (everything));

    juce::MidiBuffer toHost;
    toHost.ensureSize (32768);
    toHost.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 9), 7);
    // Taken after the reserve and the first event, so that a change of address can only come from
    // release() allocating or swapping the buffers.
    const auto* hostStorage = toHost.data.begin();
    const auto* workStorage = notes.releaseMidi.data.begin();

    notes.release (toHost);

    EXPECT_EQ (toHost.getNumEvents(), 16 * (128 + 1) + 1);
    EXPECT_EQ (toHost.data.begin(), hostStorage);
    EXPECT_EQ (notes.releaseMidi.data.begin(), workStorage);
    EXPECT_LE (notes.releaseMidi.data.size(), 32768);
}
} // namespace
