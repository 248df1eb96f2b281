/*
 * Checks what a saved project chunk contains and what restoring one does, from the exact XML
 * written to input that is malformed. The tests drive the fixture's processor, and fresh ones,
 * through the host's save and restore calls, with small helpers that wrap XML in the framework's
 * container and unwrap it again. The thread matters: a restore called on the test's own thread,
 * the message thread, takes effect before it returns, while one from another thread is parked
 * until messages are pumped. Tests of the parked stage therefore hand the chunk over on a separate
 * thread and join it first.
 */
#include "support/LifecycleFixture.h"
#include "state/MarrowickSettings.h"

#include "support/TargetState.h"

#include <future>
#include <thread>

namespace
{
using quarn::isInstrumentBuild;
using testkit::Lifecycle;

juce::MemoryBlock chunkOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// The text must be well-formed, since parseXML returns null otherwise and the result is
// dereferenced. Text that is meant to fail goes through rawChunkOf or is written by hand.
juce::MemoryBlock chunkOf (const juce::String& xmlText)
{
    return chunkOf (*juce::parseXML (xmlText));
}

/** The text in the framework's chunk container as it is, without parsing it first. */
juce::MemoryBlock rawChunkOf (const juce::String& text)
{
    juce::MemoryOutputStream chunk;
    // The container is a marker the framework's reader checks, the text's length in bytes, then
    // the text itself, with both numbers as little-endian ints.
    chunk.writeInt (0x21324356);
    chunk.writeInt ((int) text.getNumBytesAsUTF8());
    chunk << text;
    return chunk.getMemoryBlock();
}

// Null when the framework cannot read the processor's chunk back.
std::unique_ptr<juce::XmlElement> saved (MarrowickProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restore (MarrowickProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

// Needs a hosted instance. "(none)" tells a state that could not be read from a target whose text
// is empty.
juce::String targetTextOf (MarrowickProcessor& processor)
{
    juce::MemoryBlock state;
    processor.hostedInstance()->getStateInformation (state);
    const auto xml = testkit::targetStateInHostState (state);
    return xml != nullptr ? xml->getStringAttribute ("text") : juce::String ("(none)");
}

using StateChunk = Lifecycle;

TEST_F (StateChunk, IsWrittenInItsDocumentedForm)
{
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a", "b", "c" }));
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    processor->setAutoReload (false);
    // A quarter is exact in binary, so the attribute can be compared as the text "0.25" below.
    processor->setAccentHue (0.25f);

    const auto xml = saved (*processor);
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "Marrowick");
    // Stops the test here if the count differs, because the attributes are then read by position:
    // their order is part of the form being checked.
    ASSERT_EQ (xml->getNumAttributes(), 4);
    EXPECT_EQ (xml->getAttributeName (0), "bundle");
    EXPECT_EQ (xml->getAttributeValue (0), bundle.getBundle().getFullPathName());
    EXPECT_EQ (xml->getAttributeName (1), "auto");
    EXPECT_EQ (xml->getAttributeValue (1), "0");
    EXPECT_EQ (xml->getAttributeName (2), "isolate");
    EXPECT_EQ (xml->getAttributeValue (2), "0");
    EXPECT_EQ (xml->getAttributeName (3), "accentHue");
    EXPECT_EQ (xml->getAttributeValue (3), "0.25");

    ASSERT_EQ (xml->getNumChildElements(), 2);
    auto* hosted = xml->getChildElement (0);
    EXPECT_EQ (hosted->getTagName(), "Hosted");
    juce::MemoryBlock targetState;
    processor->hostedInstance()->getStateInformation (targetState);
    EXPECT_EQ (hosted->getAllSubText(), targetState.toBase64Encoding()) << "the framework's own memory-block text";

    auto* slots = xml->getChildElement (1);
    EXPECT_EQ (slots->getTagName(), "Slots");
    // One element per bound slot: three parameters give three, although the processor has 128
    // slots. Slots without a target are left out.
    ASSERT_EQ (slots->getNumChildElements(), 3);
    EXPECT_EQ (slots->getChildElement (2)->getTagName(), "Slot");
    EXPECT_EQ (slots->getChildElement (2)->getStringAttribute ("index"), "2");
    EXPECT_EQ (slots->getChildElement (2)->getStringAttribute ("id"), processor->getSlotTargetIds()[2]);
}

TEST_F (StateChunk, WithoutATargetThereIsNoHostedStateButStillASlotsElement)
{
    const auto xml = saved (*processor);

    EXPECT_EQ (xml->getStringAttribute ("bundle"), "");
    EXPECT_EQ (xml->getChildByName ("Hosted"), nullptr);
    ASSERT_NE (xml->getChildByName ("Slots"), nullptr);
    EXPECT_EQ (xml->getChildByName ("Slots")->getNumChildElements(), 0);
}

TEST_F (StateChunk, ARoundTripRestoresTargetStateBindingsAutoReloadAndHue)
{
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a", "b", "c" }, "text=\"saved text\""));
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    // Slot 1 moved to the target's c; b turned up in the target's editor.
    auto swapped = processor->getSlotTargetIds();
    // Turns a, b, c into c, b, a, so the first slot now belongs to the target's third parameter
    // while b keeps the middle one.
    swapped.strings.swap (0, 2);
    processor->rememberSlotTargetIds (swapped);
    // Opens the target again with the swapped ids remembered. Parameter 1 of the new instance is
    // b, so the 0.9 set on it must come back in slot 1 of the restored processor.
    processor->reload();
    ASSERT_NE (processor->hostedInstance(), nullptr);
    processor->hostedInstance()->getParameters()[1]->setValueNotifyingHost (0.9f);
    processor->setAutoReload (false);
    processor->setAccentHue (0.6f);
    const auto chunk = [this] { juce::MemoryBlock b; processor->getStateInformation (b); return b; }();

    MarrowickProcessor restored;
    restore (restored, chunk); // on the message thread: applied at once

    ASSERT_NE (restored.hostedInstance(), nullptr) << restored.getWindowState().statusText;
    EXPECT_EQ (restored.getWindowState().targetBundle, bundle.getBundle());
    EXPECT_FALSE (restored.getWindowState().autoReload);
    EXPECT_FLOAT_EQ (restored.getAccentHue(), 0.6f);
    EXPECT_EQ (restored.getSlotTargetIds(), processor->getSlotTargetIds());
    EXPECT_EQ (restored.getSlot (0).getName (10), "C");
    EXPECT_NEAR (restored.getSlot (1).getValue(), 0.9f, 1.0e-6f);
    EXPECT_EQ (targetTextOf (restored), "saved text");
    EXPECT_EQ (restored.getWindowState().statusText, isInstrumentBuild ? "Test Instrument" : "Test Effect");
}

TEST_F (StateChunk, ReadsTheEarlierRootAndDefaultsAutoReloadToOn)
{
    auto& bundle = makeBundle ({});
    // The opposite of the expected default, so that only the restore can have turned it on.
    processor->setAutoReload (false);

    restore (*processor, chunkOf ("<Tolvane bundle=\"" + bundle.getBundle().getFullPathName() + "\"/>"));

    EXPECT_TRUE (processor->getWindowState().autoReload);
    EXPECT_NE (processor->hostedInstance(), nullptr);
}

TEST_F (StateChunk, ReadsFlagsTheWayTheyWereWritten)
{
    // The results fit a rule in which the first character that is not blank decides: 1, t, y or Y
    // means on. So " true" is on and "2" is off. An empty attribute is off too, unlike a missing
    // one, which means on.
    const std::pair<const char*, bool> cases[] = {
        { "1", true }, { " true", true }, { "Yes", true }, { "t", true }, { "y", true },
        { "0", false }, { "false", false }, { "no", false }, { "", false }, { " ", false }, { "2", false },
    };

    for (const auto& [text, expected] : cases)
    {
        restore (*processor, chunkOf ("<Marrowick auto=\"" + juce::String (text) + "\"/>"));
        EXPECT_EQ (processor->getWindowState().autoReload, expected) << "\"" << text << "\"";
    }
}

TEST_F (StateChunk, NotLoadedRestoresNoTargetAndDiscardsTheSlots)
{
    auto& bundle = makeBundle ({});
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    // The bundle exists and the hosted text is well-formed (5 bytes are 40 bits, which take 7
    // characters of 6 bits), so the "loaded" flag alone keeps the target from opening and its
    // state from waiting.
    restore (*processor, chunkOf ("<Marrowick bundle=\"" + bundle.getBundle().getFullPathName() + "\" loaded=\"0\">"
                                  "<Hosted>5.AAAAAAA</Hosted><Slots><Slot index=\"0\" id=\"a\"/></Slots></Marrowick>"));

    EXPECT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_EQ (processor->getWindowState().targetBundle, juce::File());
    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
    EXPECT_TRUE (processor->getSlotTargetIds()[0].isEmpty());
    EXPECT_TRUE (processor->getTargetHost().getWaitingState().isEmpty());
    // The copy made for the target loaded above is gone with its instance, and none was made for
    // the bundle the chunk names.
    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
}

TEST_F (StateChunk, ObserversHearOfARestoreWithNoLockOfOursHeld)
{
    // An observer may take locks of its own that another thread holds while it waits for ours:
    // what a save on a host thread reads, under our lock, must be had while the observer is
    // called.
    struct LockProbe : MarrowickProcessor::Listener
    {
        explicit LockProbe (MarrowickProcessor& p) : processor (p) {}

        void statusChanged() override
        {
            // The save has to run on another thread: a re-entrant lock would let the calling
            // thread in even while it is held, and the probe would notice nothing.
            auto save = std::async (std::launch::async, [this]
            {
                quarn::hosting::StateChunk chunk;
                processor.getTargetHost().fillSave (chunk);
            });

            const auto saved = save.wait_for (std::chrono::seconds (2)) == std::future_status::ready;
            // Holds the latest result and starts as false, so the test also fails if no status
            // call ever arrives. The other flag remembers a single failure among several calls.
            lockFreeElsewhere = saved;
            heldDuringACall = heldDuringACall || ! saved;
            // The future of std::async waits for its task when destroyed. Letting it go inside
            // this callback would hang for good if the caller held the lock, so it is kept until
            // the probe itself is destroyed.
            saves.push_back (std::move (save)); // a save held up ends once the lock is let go
        }

        MarrowickProcessor& processor;
        std::vector<std::future<void>> saves;
        bool lockFreeElsewhere = false, heldDuringACall = false;
    } probe (*processor);

    // Loaded before the probe is added, so that the first restore below has a running target to
    // take down. The second then takes the path for a bundle that is not there.
    ASSERT_TRUE (processor->load (makeBundle ({}).getBundle(), nullptr, false));
    processor->addObserver (&probe);

    restore (*processor, chunkOf ("<Marrowick bundle=\"/nowhere/Synth.vst3\" loaded=\"0\"><Slots/></Marrowick>"));
    restore (*processor, chunkOf ("<Marrowick bundle=\"/nowhere/Synth.vst3\"><Slots/></Marrowick>"));
    processor->removeObserver (&probe);

    EXPECT_TRUE (probe.lockFreeElsewhere);
    EXPECT_FALSE (probe.heldDuringACall);
}

TEST_F (StateChunk, ADeletedBundleWaitsWithItsStateAndSlotsAndIsSavedAgainAsItCame)
{
    // Only a path: nothing is created there, so the restore finds no bundle.
    const auto gone = folder.getChildFile ("Gone.vst3");
    juce::MemoryBlock targetState ("target bytes", 12);
    observer.calls.clear();

    restore (*processor, chunkOf ("<Marrowick bundle=\"" + gone.getFullPathName() + "\" auto=\"1\" accentHue=\"0.5\">"
                                  "<Hosted>" + targetState.toBase64Encoding() + "</Hosted>"
                                  "<Slots><Slot index=\"4\" id=\"gain\"/></Slots></Marrowick>"));

    EXPECT_EQ (processor->getWindowState().statusText, "Bundle not found: Gone.vst3");
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    // No "aboutToChange" is expected, as no target was running. The order counts: the status is
    // reported before the change.
    EXPECT_EQ (observer.calls, juce::StringArray ({ "status", "changed" }));

    // With no instance to ask, the save has to be answered from what is waiting. Slot 4 keeps its
    // id although no parameter named "gain" can be looked up.
    const auto again = saved (*processor);
    EXPECT_EQ (again->getStringAttribute ("bundle"), gone.getFullPathName());
    EXPECT_EQ (again->getChildByName ("Hosted")->getAllSubText(), targetState.toBase64Encoding());
    EXPECT_EQ (again->getChildByName ("Slots")->getChildElement (0)->getStringAttribute ("index"), "4");
    EXPECT_EQ (again->getChildByName ("Slots")->getChildElement (0)->getStringAttribute ("id"), "gain");
}

TEST_F (StateChunk, AHostSavingBeforeTheRestoreRunsGetsItsChunkBackWithTheCurrentHue)
{
    const auto given = chunkOf ("<Marrowick bundle=\"/nowhere/Synth.vst3\" auto=\"0\" accentHue=\"0.1\"><Slots/></Marrowick>");

    // A host thread hands the chunk over; the message thread has not run the restore yet.
    std::thread ([&] { restore (*processor, given); }).join();
    // Messages have not been pumped since the join, so the restore is still parked. The save must
    // return the parked bundle and flag, but the hue set just now instead of the chunk's 0.1.
    processor->setAccentHue (0.3f);
    const auto answer = saved (*processor);

    EXPECT_EQ (answer->getStringAttribute ("bundle"), "/nowhere/Synth.vst3");
    EXPECT_EQ (answer->getStringAttribute ("auto"), "0");
    EXPECT_FLOAT_EQ ((float) answer->getDoubleAttribute ("accentHue"), 0.3f);

    // Only now does the parked restore run, and the status shows that it took the bundle from the
    // chunk.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! processor->isRestorePending(); }));
    EXPECT_EQ (processor->getWindowState().statusText, "Bundle not found: Synth.vst3");
}

TEST_F (StateChunk, AHostSavingWhileTheRestoreReplacesATargetGetsEitherChunkWhole)
{
    // The restored target: its state, bindings and AUTO RELOAD off, as a project holds them.
    auto& restored = makeBundle (testkit::configWithParameters ({ "r" }), "Restored");
    ASSERT_TRUE (processor->load (restored.getBundle(), nullptr, false));
    processor->setAutoReload (false);
    juce::MemoryBlock given;
    processor->getStateInformation (given);
    const auto givenText = juce::AudioProcessor::getXmlFromBinary (given.getData(), (int) given.getSize())->toString();

    // The running target takes its time to go, as the restore replaces it.
    auto& running = makeBundle (testkit::configWithParameters ({ "a" }, "goAfterMs=\"300\""), "Running");
    ASSERT_TRUE (processor->load (running.getBundle(), nullptr, false));
    processor->setAutoReload (true);

    std::atomic<bool> restoring { true };
    // Plain variables are enough here: the host thread alone touches them until it is joined, and
    // the test reads them afterwards.
    juce::StringArray torn;
    int saves = 0;

    std::thread host ([&]
    {
        restore (*processor, given);

        while (restoring)
        {
            const auto chunk = saved (*processor);
            // A save is whole if it equals the given chunk, or if it has hosted state, one slot
            // (each target has one parameter) and the flag that goes with its bundle: "0" for the
            // restored target, "1" for the running one. The restored path with "1", for example,
            // is a mix of both and counts as torn.
            const auto whole = chunk->toString() == givenText
                            || (chunk->getChildByName ("Hosted") != nullptr
                                && chunk->getChildByName ("Slots")->getNumChildElements() == 1
                                && chunk->getStringAttribute ("auto") == (chunk->getStringAttribute ("bundle") == restored.getBundle().getFullPathName() ? "0" : "1"));

            if (! whole)
                torn.add (chunk->toString());

            ++saves;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    const auto restoreApplied = [&]
    {
        return ! processor->isRestorePending(); // the host thread parks it
    };

    // No pending restore is not enough by itself, as that is also true before the host thread has
    // parked it. An instance exists then as well, so the bundle's path is what shows that the
    // restored target is in.
    const auto applied = testkit::pumpUntil ([&] { return restoreApplied() && processor->hostedInstance() != nullptr
                                                          && processor->getWindowState().targetBundle == restored.getBundle(); }, 10000);
    // Lets the host save a little longer with the restored target in place, so that the state
    // after the switch is checked too.
    testkit::pumpFor (50);
    restoring = false;
    host.join();

    EXPECT_TRUE (applied) << processor->getWindowState().statusText;
    // With a pause of 2 ms between saves, 300 ms have room for up to 150, so 50 leaves a margin
    // for a slow machine.
    EXPECT_GT (saves, 50) << "the restore took a while, and the host saved throughout";
    // The message is only built on failure, when the list has a first entry to show.
    EXPECT_TRUE (torn.isEmpty()) << torn.size() << " of " << saves << " saves were neither chunk, such as:\n" << torn[0];
}

TEST_F (StateChunk, ABundlePathThatIsNotAbsoluteIsSavedAgainAsTheHostGaveIt)
{
    // The path must survive as text. Resolved against some current directory, it would be saved as
    // a different, absolute one.
    restore (*processor, chunkOf ("<Marrowick bundle=\"Projects/Synth.vst3\"><Slots><Slot index=\"0\" id=\"gain\"/></Slots></Marrowick>"));
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! processor->isRestorePending(); }));

    const auto again = saved (*processor);
    EXPECT_EQ (again->getStringAttribute ("bundle"), "Projects/Synth.vst3");
    EXPECT_EQ (again->getChildByName ("Slots")->getChildElement (0)->getStringAttribute ("id"), "gain");
}

TEST_F (StateChunk, TheHueIsKeptWithinItsRange)
{
    // Values beyond either end are moved to that end. 1e400 is larger than the largest double,
    // about 1.8e308, and must still come out as 1.
    const std::pair<const char*, float> cases[] = { { "1.7", 1.0f }, { "-0.2", 0.0f }, { "0.5", 0.5f }, { "1e400", 1.0f } };

    for (const auto& [text, expected] : cases)
    {
        restore (*processor, chunkOf ("<Marrowick accentHue=\"" + juce::String (text) + "\"/>"));
        EXPECT_FLOAT_EQ (processor->getAccentHue(), expected) << text;
    }

    // Differs from the 1.0 the last case left behind, so that keeping the hue can be told from
    // resetting it. A missing "auto", by contrast, goes back to its default.
    processor->setAccentHue (0.4f);
    restore (*processor, chunkOf ("<Marrowick/>"));
    EXPECT_FLOAT_EQ (processor->getAccentHue(), 0.4f) << "no hue in the chunk keeps the current one";
}

TEST_F (StateChunk, AFreshInstanceOpensTheRememberedTargetWithoutState)
{
    auto& bundle = makeBundle ({});
    quarn::hosting::MarrowickSettings::rememberTarget (bundle.getBundle());

    MarrowickProcessor fresh;
    // The constructor leaves opening the remembered target to a later message. The status text
    // stays empty until that has run, which makes it the sign to wait for.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return fresh.getWindowState().statusText.isNotEmpty(); }));

    EXPECT_NE (fresh.hostedInstance(), nullptr) << fresh.getWindowState().statusText;
    EXPECT_EQ (fresh.getWindowState().targetBundle, bundle.getBundle());

    // An empty file clears the remembered target, so the next instance starts with nothing to
    // open.
    quarn::hosting::MarrowickSettings::rememberTarget ({});
    MarrowickProcessor nothingRemembered;
    ASSERT_TRUE (testkit::pumpUntil ([&] { return nothingRemembered.getWindowState().statusText.isNotEmpty(); }));
    EXPECT_EQ (nothingRemembered.getWindowState().statusText, "No target: press Browse");
}

TEST_F (StateChunk, AChunkArrivingBeforeTheDeferredStartReplacesTheRememberedTarget)
{
    quarn::hosting::MarrowickSettings::rememberTarget (makeBundle ({}, "Remembered").getBundle());
    auto& saved = makeBundle ({}, "Saved");

    MarrowickProcessor fresh;
    // Joined before any message is pumped, so the chunk is in place when the deferred start runs
    // and has to win over the remembered bundle.
    std::thread ([&] { restore (fresh, chunkOf ("<Marrowick bundle=\"" + saved.getBundle().getFullPathName() + "\"/>")); }).join();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return fresh.getWindowState().statusText.isNotEmpty(); }));

    EXPECT_EQ (fresh.getWindowState().targetBundle, saved.getBundle());
    // An opened target has its own private copy, and the fixture's processor has no target, so a
    // second name here would mean that both bundles were opened.
    EXPECT_EQ (testkit::privateCopyNames().size(), 1) << "the remembered target was never opened";
}

TEST_F (StateChunk, ATargetStateOfSeveralMegabytesSurvivesSaveRestoreAndReload)
{
    juce::MemoryOutputStream text;
    juce::Random random (42);

    // 196,608 rounds of 16 digits make 3,145,728 characters. Padding matters, as toHexString drops
    // leading zeros, and the fixed seed gives the same text on every run.
    for (int i = 0; i < 3 * 1024 * 1024 / 16; ++i)
        text << juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);

    const auto big = text.toString();

    auto& bundle = makeBundle ("<testtarget text=\"" + big + "\"/>");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    // Base64 turns 3 bytes into 4 characters, so 3 MiB of text alone become 4 MiB, and the XML
    // around it takes the chunk past that.
    EXPECT_GT (chunk.getSize(), (size_t) 4 * 1024 * 1024);

    MarrowickProcessor restored;
    restore (restored, chunk);
    ASSERT_NE (restored.hostedInstance(), nullptr);
    // The state must also pass from the old instance to the new one, not just through the chunk.
    restored.reload();
    ASSERT_NE (restored.hostedInstance(), nullptr);

    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts, megabytes each, on a
    // failure.
    EXPECT_TRUE (targetTextOf (restored) == big);
}

//==============================================================================
TEST_F (StateChunk, BadChunksAreIgnoredOrAppliedAsFarAsTheyMakeSense)
{
    const auto applies = [this] (const juce::MemoryBlock& chunk) -> bool
    {
        // Reset before each chunk, so that an earlier one that was applied cannot make a later one
        // look applied.
        processor->setAutoReload (false);
        restore (*processor, chunk);
        return processor->getWindowState().autoReload; // every chunk applied sets it, as none of them says "auto"
    };

    const juce::String text ("not a chunk at all");
    EXPECT_FALSE (applies (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()))) << "not the framework's container";
    EXPECT_FALSE (applies ({})) << "nothing";

    juce::MemoryOutputStream notXml;
    notXml.writeInt (0x21324356);
    // The 11 characters of the opening tag plus the stray bracket. The container is sound, so the
    // refusal must come from the XML.
    notXml.writeInt (12);
    notXml.write ("<Marrowick><", 12);
    EXPECT_FALSE (applies (notXml.getMemoryBlock())) << "not well-formed XML";
    EXPECT_FALSE (applies (chunkOf ("<Other bundle=\"\"/>"))) << "another root";

    juce::MemoryOutputStream deep;
    deep << "<Marrowick>";

    // About 900 kB of tags, none of them closed. A parser that recurses once per tag would run out
    // of stack before it found that out, so the depth has to be noticed earlier.
    for (int i = 0; i < 300000; ++i)
        deep << "<a>";

    EXPECT_FALSE (applies (rawChunkOf (deep.toString()))) << "nested deeper than the parser's stack allows";

    // Text that stops in the middle of a UTF-8 sequence sent the framework's parser past the
    // end of its buffer.
    juce::MemoryOutputStream cutShort;
    cutShort.writeInt (0x21324356);
    // The 23 characters up to the "l", the byte 0xEC, the "o" and the literal's closing zero make
    // 26. 0xEC announces a sequence of three bytes, but no continuation byte follows it.
    cutShort.writeInt (26);
    cutShort.write ("<Tolvane><Slots><SVC2!l\xeco", 26);
    EXPECT_FALSE (applies (cutShort.getMemoryBlock())) << "not valid UTF-8";
    // The framework's parser loops forever on text, then a processing instruction, then text.
    EXPECT_FALSE (applies (rawChunkOf ("<Marrowick>text<?pi?>more</Marrowick>"))) << "a processing instruction inside";
    // Shows that the refusal above depends on where the instruction stands: ahead of the root it
    // does no harm.
    EXPECT_TRUE (applies (rawChunkOf ("<?xml version=\"1.0\"?><?style x?><Marrowick/>"))) << "processing instructions before the root";
    EXPECT_TRUE (applies (chunkOf ("<marrowick/>"))) << "tags ignore case";
}

TEST_F (StateChunk, SlotsAreTakenByIndexWhateverTheirOrderAndAnythingOddIsSkipped)
{
    const auto gone = folder.getChildFile ("Gone.vst3").getFullPathName();
    // Slots run from 0 to 127, so 128, -1 and both huge numbers are skipped and must not wrap
    // round into the range. " +3rd" reads as 3 and "x" as 0, while a missing index is skipped. A
    // repeated index keeps its last id, and only the first Slots list counts, so slot 8 stays
    // empty.
    restore (*processor, chunkOf ("<Marrowick bundle=\"" + gone + "\"><Slots>"
                                  "<Slot index=\"127\" id=\"last\"/>"
                                  "<Slot index=\"128\" id=\"beyond\"/>"
                                  "<Slot index=\"-1\" id=\"negative\"/>"
                                  "<Slot index=\"99999999999999999999\" id=\"huge\"/>"
                                  "<Slot index=\"-99999999999999999999\" id=\"hugely negative\"/>"
                                  "<Slot id=\"no index\"/>"
                                  "<Slot index=\" +3rd\" id=\"three\"/>"
                                  "<Slot index=\"5\"/>"
                                  "<Slot index=\"6\" id=\"first\"/><Slot index=\"6\" id=\"second\"/>"
                                  "<Other index=\"7\" id=\"other\"/>"
                                  "<Slot index=\"x\" id=\"zero\"/>"
                                  "</Slots><Slots><Slot index=\"8\" id=\"second list\"/></Slots></Marrowick>"));

    juce::StringArray expected;

    // The whole list is compared, so an id that landed in a wrong slot shows up as well.
    for (int i = 0; i < 128; ++i)
        expected.add ({});

    expected.set (127, "last");
    expected.set (3, "three");
    expected.set (6, "second");
    expected.set (0, "zero");
    EXPECT_EQ (processor->getSlotTargetIds(), expected);
}

TEST_F (StateChunk, AHostedTextThatIsNotTheFrameworksEncodingGivesNoState)
{
    const auto gone = folder.getChildFile ("Gone.vst3").getFullPathName();

    // In turn: a negative size, one too large for an int, a huge size with no data behind it, no
    // dot, no number, and too little data, as 4 bytes need 6 characters. The last is valid once
    // its blanks are trimmed: 3 bytes are 24 bits, or 4 characters.
    for (const char* hosted : { "-5.AAAA", "99999999999.AAAA", "2000000000.", "12", "abc.AAAA", "4.AA", " 3.ABCD " })
    {
        restore (*processor, chunkOf ("<Marrowick bundle=\"" + gone + "\"><Hosted>" + juce::String (hosted) + "</Hosted></Marrowick>"));
        EXPECT_EQ (processor->getTargetHost().getWaitingState().getSize(), std::strcmp (hosted, " 3.ABCD ") == 0 ? 3u : 0u) << hosted;
    }
}

// A path that exists but is a plain file counts as missing, yet it stays the target bundle, as a
// deleted one does.
TEST_F (StateChunk, ABundleThatNamesAFileIsNotFound)
{
    const auto file = folder.getChildFile ("Plain.vst3");
    file.replaceWithText ("a file");

    restore (*processor, chunkOf ("<Marrowick bundle=\"" + file.getFullPathName() + "\"/>"));

    EXPECT_EQ (processor->getWindowState().statusText, "Bundle not found: Plain.vst3");
    EXPECT_EQ (processor->getWindowState().targetBundle, file);
}
} // namespace
