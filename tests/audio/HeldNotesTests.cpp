/*
 * Checks the record of which notes and sustain pedals a target holds on each MIDI channel, and the
 * events that catch it up after a bypass. One table feeds events through track and reads the held
 * state back; the other adds missed events through trackBypassed and compares what resume returns.
 * The order of calls matters: track takes what the target heard, trackBypassed what it missed,
 * addPending moves the waiting changes into pendingMidi, and track must then hear that buffer
 * before the held state changes. The single tests cover partial and repeated catch-ups, reset and
 * a full load.
 */
#include "audio/HeldNotes.h"
#include "support/MidiEvents.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using quarn::hosting::HeldNotes;
using namespace midi_events;

using ChannelNote = std::pair<int, int>;

// Collects pairs in ascending channel order, and within a channel in the order forEach visits the
// notes. The tests compare whole vectors, so the visit has to ascend too: notes played as 60, 0,
// 127 are expected back as 0, 60, 127.
std::vector<ChannelNote> heldNotesOf (const HeldNotes& notes)
{
    std::vector<ChannelNote> held;

    for (int channel = 0; channel < 16; ++channel)
        notes.channels[(size_t) channel].held.forEach ([&] (int note) { held.push_back ({ channel, note }); });

    return held;
}

std::vector<int> sustainedChannelsOf (const HeldNotes& notes)
{
    std::vector<int> sustained;

    for (int channel = 0; channel < 16; ++channel)
        if (notes.channels[(size_t) channel].sustainHeld)
            sustained.push_back (channel);

    return sustained;
}

// The first processed block after bypass, as the processor runs it: what waits on every
// channel, then the block's own events, all of which the target is then known to have heard.
Events resume (HeldNotes& notes, const Events& block = {})
{
    notes.pendingMidi.clear();

    for (int channel = 0; channel < 16; ++channel)
        notes.addPending (channel);

    // A length of -1 takes the events at all positions. JUCE puts an event after those already
    // stored at the same position, so the block's events at sample 0 land behind the catch-up
    // events.
    notes.pendingMidi.addEvents (midiOf (block), 0, -1, 0);
    // addPending leaves the flag up, since one call covers one channel; it comes down here once
    // all sixteen have been emptied.
    notes.hasPending = false;
    // Hearing the combined buffer is what drops released notes and the lifted pedal from the held
    // state. Without it, a second note-off for the same note during a later bypass would wait
    // again.
    notes.track (notes.pendingMidi);
    return eventsOf (notes.pendingMidi);
}

// Compares the waiting fields with those of a fresh channel, and leaves out held and sustainHeld,
// which describe the target and may be set while nothing waits. Pressure and bend use -1 for
// nothing waiting, because 0 is a value that may have to be sent, as after Reset All Controllers.
bool waitsForNothing (const HeldNotes::Channel& channel)
{
    const HeldNotes::Channel empty;

    return channel.pendingOff.isEmpty() && ! channel.sustainPending
        && channel.controllers == empty.controllers && channel.polyPressure == empty.polyPressure
        && channel.channelPressure == -1 && channel.pitchBend == -1;
}

//==============================================================================
struct TrackCase
{
    // Doubles as the test's name, so it has to be unique in the table and made of letters, digits
    // and underscores, as GoogleTest demands.
    const char* name;
    Events toTarget;
    std::vector<ChannelNote> held;
    std::vector<int> sustained;
};

std::ostream& operator<< (std::ostream& out, const TrackCase& c) { return out << c.name; }

class HeldNotesTrack : public ::testing::TestWithParam<TrackCase>
{
};

TEST_P (HeldNotesTrack, KnowsWhatTheTargetHolds)
{
    const auto& c = GetParam();
    HeldNotes notes;

    notes.track (midiOf (c.toTarget));

    EXPECT_EQ (heldNotesOf (notes), c.held);
    EXPECT_EQ (sustainedChannelsOf (notes), c.sustained);
    // What goes through track has reached the target, so it must leave nothing to catch up on.
    EXPECT_FALSE (notes.hasPending);
}

// Data bytes keep their low 7 bits: 0x80 | 60 is read as note 60, and a velocity of 0x80 becomes
// 0, which makes the note-on a release. A missing second data byte counts as 0, while an event
// without a first one is skipped. EventsCountInTimeOrder is listed out of order: by position it
// runs on 60 at 10, off 64 at 20, off 60 at 200, on 64 at 300, leaving 64. Taken in list order it
// would leave 60.
const TrackCase trackCases[] {
    { "NoteOnHolds", { noteOn (0, 60, 100) }, { { 0, 60 } }, {} },
    { "NoteOffReleases", { noteOn (0, 60, 100), noteOff (0, 60) }, {}, {} },
    { "NoteOnWithoutVelocityReleases", { noteOn (0, 60, 100), noteOn (0, 60, 0) }, {}, {} },
    { "NoteOffWithVelocityReleases", { noteOn (0, 60, 100), raw ({ 0x80, 60, 64 }) }, {}, {} },
    { "OtherNotesStay", { noteOn (0, 60, 100), noteOn (0, 0, 1), noteOn (0, 127, 1), noteOff (0, 61) }, { { 0, 0 }, { 0, 60 }, { 0, 127 } }, {} },
    { "ChannelsAreSeparate", { noteOn (3, 60, 100), noteOn (15, 60, 100), noteOff (4, 60) }, { { 3, 60 }, { 15, 60 } }, {} },
    { "DataBytesAreMaskedTo7Bits", { raw ({ 0x92, 0x80 | 60, 0x80 | 100 }) }, { { 2, 60 } }, {} },
    { "VelocityMaskedToZeroReleases", { noteOn (0, 60, 100), raw ({ 0x90, 60, 0x80 }) }, {}, {} },
    { "AllNotesOffForgetsTheChannel", { noteOn (0, 60, 9), noteOn (0, 61, 9), noteOn (1, 62, 9), controller (0, 123, 0) }, { { 1, 62 } }, {} },
    { "AllSoundOffForgetsTheChannel", { noteOn (0, 60, 9), noteOn (1, 62, 9), controller (1, 120, 0) }, { { 0, 60 } }, {} },
    { "SustainDownAt64", { controller (5, 64, 64) }, {}, { 5 } },
    { "SustainUpBelow64", { controller (5, 64, 127), controller (5, 64, 63) }, {}, {} },
    { "ResetAllControllersLiftsSustainOnly", { noteOn (0, 60, 9), controller (0, 64, 127), controller (1, 64, 127), controller (0, 121, 0) }, { { 0, 60 } }, { 1 } },
    { "OtherMessagesChangeNothing", { noteOn (0, 60, 9), polyPressure (0, 60, 0), controller (0, 7, 0), programChange (0, 60), channelPressure (0, 0), pitchBend (0, 0, 0) }, { { 0, 60 } }, {} },
    { "TwoByteNoteOnReleases", { noteOn (0, 60, 100), raw ({ 0x90, 60 }) }, {}, {} },
    { "TwoByteSustainLifts", { controller (0, 64, 127), raw ({ 0xb0, 64 }) }, {}, {} },
    { "OneByteEventsAreIgnored", { noteOn (0, 60, 100), raw ({ 0x80 }), raw ({ 0xb0 }) }, { { 0, 60 } }, {} },
    { "SystemMessagesAreIgnored", { noteOn (2, 60, 100), raw ({ 0xf2, 60, 0 }), raw ({ 0xf0, 60, 0xf7 }), raw ({ 0xf1, 60 }), raw ({ 0xf8 }), raw ({ 0xff, 0x2f, 0x00 }) }, { { 2, 60 } }, {} },
    { "SysExLookingLikeANoteIsIgnored", { raw ({ 0xf0, 0x7d, 0x10, 0xf7 }), raw ({ 0xf0, 0x3c, 0xf7 }) }, {}, {} },
    { "EventsCountInTimeOrder", { noteOff (0, 60).at (200), noteOn (0, 60, 100).at (10), noteOn (0, 64, 100).at (300), noteOff (0, 64).at (20) }, { { 0, 64 } }, {} },
};

INSTANTIATE_TEST_SUITE_P (Cases, HeldNotesTrack, ::testing::ValuesIn (trackCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct BypassCase
{
    const char* name;
    // Goes through track, and decides which releases matter later: a release waits only if the
    // note is held or the pedal is down here.
    Events heardBefore;
    Events missed;
    bool waiting;
    Events catchUp;
};

std::ostream& operator<< (std::ostream& out, const BypassCase& c) { return out << c.name; }

class HeldNotesBypass : public ::testing::TestWithParam<BypassCase>
{
};

TEST_P (HeldNotesBypass, CatchesTheTargetUpWithWhatItMissed)
{
    const auto& c = GetParam();
    HeldNotes notes;
    notes.track (midiOf (c.heardBefore));

    notes.trackBypassed (midiOf (c.missed));

    EXPECT_EQ (notes.hasPending, c.waiting);
    // resume calls addPending on every channel whatever hasPending says, so a case with waiting
    // false also proves that nothing was stored without raising the flag.
    EXPECT_EQ (resume (notes), c.catchUp);
}

// Reset All Controllers, as the target hears it afterwards on channel 0.
const Events resetControllers { controller (0, 1, 0), controller (0, 11, 127), controller (0, 65, 0), controller (0, 66, 0), controller (0, 67, 0) };

Events join (std::initializer_list<Events> parts)
{
    Events all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

// Within a channel the catch-up runs: note-offs, sustain release, controllers by number, poly
// pressure by note, channel pressure, pitch bend. Each change is kept once with its last value, so
// a wheel moved to 10, 50 and 90 gives 90. Reset All Controllers overwrites what it touches and
// keeps the rest: controller 7 at 90 survives, controller 1 at 100 becomes 0. It also gives
// pressure 0 to note 60, which is held, and to note 72, whose pressure of 30 was waiting. A pedal
// lifted and pressed again still gives one lift, because presses during bypass are dropped.
const BypassCase bypassCases[] {
    { "HeldNoteReleasedDuringBypass", { noteOn (0, 60, 100) }, { noteOff (0, 60) }, true, { noteOff (0, 60) } },
    { "HeldNoteReleasedByNoteOnWithoutVelocity", { noteOn (4, 60, 100) }, { noteOn (4, 60, 0) }, true, { noteOff (4, 60) } },
    { "NotePlayedAndReleasedDuringBypass", {}, { noteOn (0, 60, 100), noteOff (0, 60) }, false, {} },
    { "NoteStartedDuringBypassIsNeverHeard", {}, { noteOn (0, 62, 100) }, false, {} },
    { "ReleaseOfANoteTheTargetDoesNotHold", { noteOn (0, 60, 100) }, { noteOff (0, 61), noteOff (1, 60) }, false, {} },
    { "NoteReleasedTwiceIsReleasedOnce", { noteOn (0, 60, 100) }, { noteOff (0, 60), noteOn (0, 60, 90), noteOff (0, 60) }, true, { noteOff (0, 60) } },
    { "SustainLiftedDuringBypass", { controller (0, 64, 127) }, { controller (0, 64, 0) }, true, { controller (0, 64, 0) } },
    { "SustainLiftedThatTheTargetNeverHad", {}, { controller (0, 64, 0) }, false, {} },
    { "SustainPressedDuringBypassIsNotPassedOn", {}, { controller (0, 64, 127) }, false, {} },
    { "SustainLiftedThenPressedAgain", { controller (0, 64, 127) }, { controller (0, 64, 0), controller (0, 64, 127) }, true, { controller (0, 64, 0) } },
    { "ModulationWheelGivesItsLastValueOnce", {}, { controller (0, 1, 10), controller (0, 1, 50), controller (0, 1, 90) }, true, { controller (0, 1, 90) } },
    { "ControllersGoInAscendingOrder", {}, { controller (0, 74, 1), controller (0, 7, 100), controller (0, 10, 64) }, true, { controller (0, 7, 100), controller (0, 10, 64), controller (0, 74, 1) } },
    { "BankSelectDataEntryAndModesAreNotReplayed", {}, { controller (0, 0, 1), controller (0, 32, 2), controller (0, 6, 3), controller (0, 38, 4), controller (0, 96, 5), controller (0, 97, 6), controller (0, 98, 7), controller (0, 99, 8), controller (0, 100, 9), controller (0, 101, 10), controller (0, 122, 0), controller (0, 124, 0), controller (0, 125, 0), controller (0, 126, 1), controller (0, 127, 0) }, false, {} },
    { "ControllersNextToTheSkippedOnesAreReplayed", {}, { controller (0, 5, 1), controller (0, 31, 2), controller (0, 33, 3), controller (0, 95, 4), controller (0, 102, 5) }, true, { controller (0, 5, 1), controller (0, 31, 2), controller (0, 33, 3), controller (0, 95, 4), controller (0, 102, 5) } },
    { "AllNotesOffReleasesWhatTheChannelHolds", { noteOn (0, 64, 9), noteOn (0, 60, 9), noteOn (1, 67, 9) }, { controller (0, 123, 0) }, true, { noteOff (0, 60), noteOff (0, 64) } },
    { "AllSoundOffReleasesWhatTheChannelHolds", { noteOn (2, 60, 9) }, { controller (2, 120, 0) }, true, { noteOff (2, 60) } },
    { "AllNotesOffWithNothingHeld", { noteOn (1, 60, 9) }, { controller (0, 123, 0), controller (0, 120, 0) }, false, {} },
    { "ResetAllControllers", {}, { controller (0, 121, 0) }, true, join ({ resetControllers, { channelPressure (0, 0), pitchBend (0, 0, 64) } }) },
    { "ResetAllControllersAfterOtherChanges", {}, { controller (0, 1, 100), controller (0, 11, 20), controller (0, 7, 90), channelPressure (0, 50), pitchBend (0, 3, 3), controller (0, 121, 0) }, true, { controller (0, 1, 0), controller (0, 7, 90), controller (0, 11, 127), controller (0, 65, 0), controller (0, 66, 0), controller (0, 67, 0), channelPressure (0, 0), pitchBend (0, 0, 64) } },
    { "ChangesAfterResetAllControllersWin", {}, { controller (0, 121, 0), controller (0, 1, 33), pitchBend (0, 1, 2) }, true, { controller (0, 1, 33), controller (0, 11, 127), controller (0, 65, 0), controller (0, 66, 0), controller (0, 67, 0), channelPressure (0, 0), pitchBend (0, 1, 2) } },
    { "ResetAllControllersReleasesSustainAndPressure", { noteOn (0, 60, 9), controller (0, 64, 127) }, { polyPressure (0, 72, 30), controller (0, 121, 0) }, true, join ({ { controller (0, 64, 0) }, resetControllers, { polyPressure (0, 60, 0), polyPressure (0, 72, 0), channelPressure (0, 0), pitchBend (0, 0, 64) } }) },
    { "PolyPressureGivesTheLastValueOfEachNote", {}, { polyPressure (0, 60, 10), polyPressure (0, 60, 20), polyPressure (0, 48, 5) }, true, { polyPressure (0, 48, 5), polyPressure (0, 60, 20) } },
    { "ChannelPressureGivesTheLastValue", {}, { channelPressure (0, 33), channelPressure (0, 44) }, true, { channelPressure (0, 44) } },
    { "PitchBendGivesTheLastValue", {}, { pitchBend (0, 0x7f, 0x7f), pitchBend (0, 0x12, 0x34) }, true, { pitchBend (0, 0x12, 0x34) } },
    { "ProgramChangeIsNotReplayed", {}, { programChange (0, 5) }, false, {} },
    { "EverythingInItsOrder", { noteOn (0, 64, 9), noteOn (0, 60, 9), controller (0, 64, 127) }, { pitchBend (0, 1, 2), channelPressure (0, 3), polyPressure (0, 70, 4), polyPressure (0, 50, 5), controller (0, 20, 6), controller (0, 10, 7), controller (0, 64, 0), noteOff (0, 64), noteOff (0, 60) }, true, { noteOff (0, 60), noteOff (0, 64), controller (0, 64, 0), controller (0, 10, 7), controller (0, 20, 6), polyPressure (0, 50, 5), polyPressure (0, 70, 4), channelPressure (0, 3), pitchBend (0, 1, 2) } },
    { "ChannelsInAscendingOrder", { noteOn (9, 60, 9), noteOn (2, 60, 9) }, { controller (15, 1, 1), noteOff (9, 60), controller (0, 7, 2), noteOff (2, 60) }, true, { controller (0, 7, 2), noteOff (2, 60), noteOff (9, 60), controller (15, 1, 1) } },
    { "TwoByteControllerHasValueZero", {}, { raw ({ 0xb3, 1 }) }, true, { controller (3, 1, 0) } },
    { "TwoBytePitchBendHasNoHighBits", {}, { raw ({ 0xe0, 0x10 }) }, true, { pitchBend (0, 0x10, 0) } },
    { "TwoByteNoteOnReleasesAHeldNote", { noteOn (0, 60, 9) }, { raw ({ 0x90, 60 }) }, true, { noteOff (0, 60) } },
    { "DataBytesAreMaskedTo7Bits", { noteOn (0, 60, 9) }, { raw ({ 0x80, 0x80 | 60, 0 }), raw ({ 0xb0, 0x80 | 7, 0x80 | 99 }) }, true, { noteOff (0, 60), controller (0, 7, 99) } },
    { "OneByteEventsAreIgnored", { noteOn (0, 60, 9) }, { raw ({ 0x80 }), raw ({ 0xb0 }), raw ({ 0xd0 }) }, false, {} },
    { "SystemMessagesAreIgnored", { noteOn (2, 60, 9) }, { raw ({ 0xf2, 60, 0 }), raw ({ 0xf0, 0x01, 0xf7 }), raw ({ 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }), raw ({ 0xf1, 0x10 }), raw ({ 0xf3, 1 }), raw ({ 0xf8 }), raw ({ 0xfe }) }, false, {} },
    { "LaterPositionsCatchUpAtTheStart", { noteOn (0, 60, 9) }, { controller (0, 1, 7).at (200), controller (0, 1, 5).at (100), noteOff (0, 60).at (300) }, true, { noteOff (0, 60), controller (0, 1, 7) } },
};

INSTANTIATE_TEST_SUITE_P (Cases, HeldNotesBypass, ::testing::ValuesIn (bypassCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (HeldNotes, NoteOffMissedDuringBypassComesBeforeTheBlocksOwnEvents)
{
    HeldNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 100) }));
    notes.trackBypassed (midiOf ({ noteOff (0, 60) }));

    // The block has events at sample 0 too, where the catch-up goes. The release must still come
    // first: had the block started note 60 itself, a release after it would cut the new note off.
    const auto heard = resume (notes, { noteOn (0, 64, 90), controller (0, 1, 3), noteOn (0, 67, 80).at (32) });

    EXPECT_EQ (heard, (Events { noteOff (0, 60), noteOn (0, 64, 90), controller (0, 1, 3), noteOn (0, 67, 80).at (32) }));
    EXPECT_EQ (heldNotesOf (notes), (std::vector<ChannelNote> { { 0, 64 }, { 0, 67 } }));
}

TEST (HeldNotes, BypassLeavesWhatTheTargetHoldsUntilItIsTold)
{
    HeldNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 100), controller (0, 64, 127) }));

    notes.trackBypassed (midiOf ({ noteOff (0, 60), controller (0, 64, 0), controller (0, 123, 0) }));

    EXPECT_EQ (heldNotesOf (notes), (std::vector<ChannelNote> { { 0, 60 } }));
    EXPECT_EQ (sustainedChannelsOf (notes), std::vector<int> { 0 });

    resume (notes);

    EXPECT_TRUE (heldNotesOf (notes).empty());
    EXPECT_TRUE (sustainedChannelsOf (notes).empty());
}

TEST (HeldNotes, CatchingUpEmptiesOnlyTheWaitingState)
{
    HeldNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 100), noteOn (0, 62, 100), controller (0, 64, 127) }));
    // Puts something into each field waitsForNothing looks at; controller 121 alone fills the
    // controllers, channel pressure and pitch bend.
    notes.trackBypassed (midiOf ({ noteOff (0, 60), controller (0, 64, 0), controller (0, 121, 0), polyPressure (0, 70, 1) }));

    notes.pendingMidi.clear();
    notes.addPending (0);

    EXPECT_FALSE (notes.pendingMidi.isEmpty());
    EXPECT_TRUE (waitsForNothing (notes.channels[0]));
    // Note 60 counts as held although its release is already in pendingMidi, because track has not
    // heard that buffer.
    EXPECT_TRUE (notes.channels[0].held.contains (60));
    EXPECT_TRUE (notes.channels[0].held.contains (62));
    EXPECT_TRUE (notes.channels[0].sustainHeld);
    // The flag covers all channels, so emptying one of them must not lower it.
    EXPECT_TRUE (notes.hasPending);
}

TEST (HeldNotes, WhatWasCaughtUpOnIsNotRepeated)
{
    HeldNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 100) }));
    notes.trackBypassed (midiOf ({ noteOff (0, 60), controller (0, 1, 64) }));
    resume (notes);

    EXPECT_TRUE (resume (notes).empty());

    // The first resume tracked the release of note 60, so the target no longer holds it and
    // another note-off has nothing to release.
    notes.trackBypassed (midiOf ({ noteOff (0, 60) }));
    EXPECT_FALSE (notes.hasPending);
    EXPECT_TRUE (resume (notes).empty());
}

TEST (HeldNotes, AddPendingGivesOnlyItsOwnChannel)
{
    HeldNotes notes;
    notes.trackBypassed (midiOf ({ controller (0, 1, 10), controller (5, 1, 20) }));

    notes.pendingMidi.clear();
    notes.addPending (5);

    EXPECT_EQ (eventsOf (notes.pendingMidi), Events { controller (5, 1, 20) });
    EXPECT_EQ (notes.channels[0].controllers[1], 10);
}

TEST (HeldNotes, AddPendingAppendsAfterWhatIsThere)
{
    HeldNotes notes;
    notes.trackBypassed (midiOf ({ controller (0, 1, 10) }));
    notes.pendingMidi.clear();
    // JUCE counts channels from 1, so this is channel 0 of the test's helpers. Controller 7 comes
    // back ahead of controller 1, which shows that the ascending order applies to what one call
    // adds and not to events already there.
    notes.pendingMidi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 1), 0);

    notes.addPending (0);

    EXPECT_EQ (eventsOf (notes.pendingMidi), (Events { controller (0, 7, 1), controller (0, 1, 10) }));
}

TEST (HeldNotes, WaitingStaysUntilTheProcessorFlushes)
{
    HeldNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 100) }));
    notes.trackBypassed (midiOf ({ controller (0, 1, 10) }));

    notes.trackBypassed (midiOf ({ controller (0, 123, 0).at (0) }));
    // Nothing in this block has to wait: channel 1 holds no notes, a note started in bypass is
    // never heard, and program changes are not replayed. Such a block must leave the flag raised
    // by the earlier ones, or their changes could go unsent.
    notes.trackBypassed (midiOf ({ controller (1, 123, 0), noteOn (0, 61, 9), programChange (0, 1) }));

    EXPECT_TRUE (notes.hasPending);
}

TEST (HeldNotes, ResetForgetsEverything)
{
    HeldNotes notes;
    notes.track (midiOf ({ noteOn (0, 60, 100), noteOn (15, 1, 1), controller (3, 64, 127) }));
    notes.trackBypassed (midiOf ({ noteOff (0, 60), controller (3, 121, 0), controller (7, 7, 7) }));

    notes.reset();

    EXPECT_FALSE (notes.hasPending);
    EXPECT_TRUE (heldNotesOf (notes).empty());
    EXPECT_TRUE (sustainedChannelsOf (notes).empty());

    for (const auto& channel : notes.channels)
        EXPECT_TRUE (waitsForNothing (channel));

    EXPECT_TRUE (resume (notes).empty());
}

TEST (HeldNotes, CatchingUpEverythingStaysWithinTheReservedStorage)
{
    HeldNotes notes;
    Events heard, missed;

    for (int channel = 0; channel < 16; ++channel)
    {
        // Each number is sent as a controller too, so the loop passes through the special ones.
        // Controller 120 releases the 128 held notes, and 121 sets the pressures stored so far to
        // 0, which still leaves one event per note.
        for (int k = 0; k < 128; ++k)
        {
            heard.push_back (noteOn (channel, k, 1));
            missed.insert (missed.end(), { controller (channel, k, 1), polyPressure (channel, k, 1) });
        }

        heard.push_back (controller (channel, 64, 127));
        missed.insert (missed.end(), { channelPressure (channel, 1), pitchBend (channel, 1, 1), controller (channel, 64, 0), controller (channel, 123, 0) });
    }

    notes.track (midiOf (heard));
    notes.trackBypassed (midiOf (missed));

    notes.pendingMidi.clear();
    const auto* storage = notes.pendingMidi.data.begin();

    // The 109 controllers are 128 less 19: the pedal 64, the eight from 120 to 127, and the ten
    // skipped numbers 0, 6, 32, 38 and 96 to 101. That makes 368 events per channel and 5888 in
    // all.
    for (int channel = 0; channel < 16; ++channel)
        notes.addPending (channel);

    // Per channel: 128 note-offs, the sustain release, the 109 replayable controllers, 128
    // pressures, channel pressure and pitch bend.
    EXPECT_EQ (notes.pendingMidi.getNumEvents(), 16 * (128 + 1 + 109 + 128 + 1 + 1));
    // A changed address would mean the buffer grew and allocated while catching up.
    EXPECT_EQ (notes.pendingMidi.data.begin(), storage);
    // JUCE stores six bytes of position and size ahead of each message. A channel takes 367 events
    // of 9 bytes and a channel pressure of 8, so 3311 bytes, and sixteen channels take 52976.
    EXPECT_LE (notes.pendingMidi.data.size(), 65536);
}
} // namespace
