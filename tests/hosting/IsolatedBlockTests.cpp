// What a target in a helper hears and says while the helper is late: blocks it misses, blocks
// not sent to it, blocks of no samples, offline renders, and the hang clock that decides when
// a helper that is late is stuck.

#include "IsolatedFixture.h"

#include <thread>

namespace
{
using namespace testkit;
using quarn::isInstrumentBuild;

/** Stops a process as a job-control stop does (no debugger: it counts as stuck if it stays so),
    until let go or destroyed. */
class Stopped
{
public:
    explicit Stopped (int processId) : pid (processId)
    {
        ::kill (pid, SIGSTOP);
        stopped = pumpUntil ([this] { return stateOf (pid) == 'T'; }, 5000);
    }

    ~Stopped() { letGo(); }

    void letGo()
    {
        if (std::exchange (stopped, false))
            ::kill (pid, SIGCONT);
    }

    bool stopped = false;

private:
    static char stateOf (int processId)
    {
        const auto status = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
        const auto afterName = status.fromLastOccurrenceOf (")", false, false).trimStart();
        return afterName.isEmpty() ? '?' : (char) afterName[0];
    }

    const int pid;
};

bool hasNoteOff (const juce::MidiBuffer& midi, int note)
{
    for (const auto event : midi)
        if (const auto message = event.getMessage(); message.isNoteOff() && message.getNoteNumber() == note)
            return true;

    return false;
}

class IsolatedBlocks : public IsolatedFixture
{
public:
    /** What a block played, and whether the target played it. */
    struct Played
    {
        bool byTarget = false;
        float sample = 0.0f;
    };

    Played play (juce::MidiBuffer& midi)
    {
        const auto sample = runBlock (64, midi).getSample (0, 10);
        return { ! isolatedTarget().lastBlockWentWithoutTarget(), sample };
    }

    Played play()
    {
        juce::MidiBuffer none;
        return play (none);
    }

    /** Plays blocks, the message thread running between them, until the helper has answered
        everything it owed and a block plays the target again. */
    bool catchUp()
    {
        return pumpUntil ([&] { return play().byTarget; }, 5000);
    }
};

//==============================================================================
TEST_F (IsolatedBlocks, ABlockOfNoSamplesIsNotSentAndItsParameterChangesGoWithTheNextBlock)
{
    // The framework passes a host's parameter flush on as a block of no samples: at a real-time
    // deadline of 70% of nothing, sent, it could only ever miss.
    playInRealTime();
    loadPlaying();
    ASSERT_TRUE (catchUp());
    const auto missedBefore = isolatedTarget().getMissedBlocks();

    for (int flush = 0; flush < 20; ++flush)
    {
        processor->getParameters()[0]->setValueNotifyingHost (flush % 2 == 0 ? 0.75f : 0.5f);
        runBlock (0);
        EXPECT_EQ (isolatedTarget().getMissedBlocks(), missedBefore) << "a flush is no block the helper could miss";
    }

    processor->setNonRealtime (true); // the next block is the target's, however busy the machine
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the flush's last value, with the next block";
}

TEST_F (IsolatedBlocks, ANoteOffInABlockNotSentReachesTheTargetWithTheNextBlockSent)
{
    if constexpr (! isInstrumentBuild)
        GTEST_SKIP() << "only an instrument takes notes";

    playInRealTime();
    loadPlaying ({}, "notes");
    ASSERT_TRUE (catchUp());

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    ASSERT_EQ (play (noteOn).sample, 0.25f) << "the note sounds";

    {
        Stopped helper (processor->getWindowState().helperPid);
        ASSERT_TRUE (helper.stopped);
        EXPECT_FALSE (play().byTarget) << "sent, and missed: the helper owes its answer";
        juce::MidiBuffer noteOff;
        noteOff.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
        EXPECT_FALSE (play (noteOff).byTarget) << "not sent: the helper is behind";
    }

    ASSERT_TRUE (catchUp());
    const auto played = play();
    EXPECT_TRUE (played.byTarget);
    EXPECT_EQ (played.sample, 0.0f) << "the note ended: its note-off waited for the first block sent";
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
}

TEST_F (IsolatedBlocks, ANoteOffTheTargetSendsInALateAnswerReachesTheHost)
{
    if constexpr (! isInstrumentBuild)
        GTEST_SKIP() << "only an instrument sends notes";

    playInRealTime();
    loadPlaying ("midiOut=\"echo\"");
    ASSERT_TRUE (catchUp());

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    ASSERT_TRUE (play (noteOn).byTarget);
    ASSERT_FALSE (noteOn.isEmpty()) << "the target echoed the note-on";

    {
        Stopped helper (processor->getWindowState().helperPid);
        ASSERT_TRUE (helper.stopped);
        juce::MidiBuffer noteOff;
        noteOff.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
        EXPECT_FALSE (play (noteOff).byTarget) << "missed: its echo comes with the late answer";
        EXPECT_FALSE (hasNoteOff (noteOff, 60));
    }

    bool released = false;
    EXPECT_TRUE (pumpUntil ([&]
    {
        juce::MidiBuffer out;
        play (out);
        released = released || hasNoteOff (out, 60);
        return released;
    }, 5000)) << "the target's note-off, sent in the block that played without it, reaches the host";
}

TEST_F (IsolatedBlocks, AnOfflineRenderWaitsForEveryBlockEvenAfterOneTookLongerThanItsBound)
{
    // The sixth block takes the helper longer than an offline block waits: that one block goes
    // without the target, and the render waits for the helper from the next block on, instead of
    // racing through the rest of it without the target.
    loadPlaying ("slowBlockAfterBlocks=\"5\" slowBlockMs=\"11500\"");
    int withoutTarget = 0;

    for (int block = 0; block < 40; ++block)
        withoutTarget += play().byTarget ? 0 : 1;

    EXPECT_EQ (withoutTarget, 1);
    ASSERT_TRUE (pumpUntil ([&] { return processor->getWindowState().statusIsError; }, 5000)) << "and the user hears of it";
    EXPECT_EQ (processor->getWindowState().statusText, "Rendered without the target: " + bundles.back()->getBundle().getFileName());
    EXPECT_TRUE (processor->getWindowState().failureReason.startsWith ("1 block of an offline render went without it"))
        << processor->getWindowState().failureReason;
    EXPECT_NE (processor->hostedInstance(), nullptr) << "the target plays on";
}

TEST_F (IsolatedBlocks, AMissedBlockOfAnEffectPlaysItsInputDelayedByTheTargetsLatency)
{
    if constexpr (isInstrumentBuild)
        GTEST_SKIP() << "an instrument plays silence without its target";

    // As its bypass plays: so that a block that goes without the target never shifts the audio.
    constexpr int latency = 40, blockSize = 64;
    playInRealTime (blockSize);
    auto& bundle = makeBundle ("<testtarget latency=\"" + juce::String (latency) + "\"/>");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    processor->getAudioPath().skipFadeIn();
    ASSERT_TRUE (pumpUntil ([&] { return processor->getLatencySamples() == latency; })) << "as the helper told it";

    int sample = 0;
    const auto rampBlock = [&]
    {
        juce::AudioBuffer<float> buffer (4, blockSize);
        buffer.clear();

        for (int i = 0; i < blockSize; ++i, ++sample)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (float) sample);

        juce::MidiBuffer midi;
        audioThread.run ([&] { processor->processBlock (buffer, midi); });
        return buffer;
    };

    for (int block = 0; block < 4; ++block)
        rampBlock();

    Stopped helper (processor->getWindowState().helperPid);
    ASSERT_TRUE (helper.stopped);

    for (int block = 0; block < 6; ++block)
    {
        SCOPED_TRACE (block);
        const auto first = sample;
        const auto played = rampBlock();

        for (int i = 0; i < blockSize; i += 7)
            ASSERT_EQ (played.getSample (0, i), (float) (first + i - latency)) << "at sample " << i;
    }
}

TEST_F (IsolatedBlocks, AHelperWhoseLateAnswerCameIsNotEndedWhenNoBlockFollows)
{
    // A late answer that came is an answer: a transport stop, a release or a prepare after a
    // late block leaves a helper that answered it alone.
    const char* afterwards[] = { "nothing", "release", "prepare" };

    for (const auto* after : afterwards)
    {
        SCOPED_TRACE (after);
        playInRealTime();
        loadPlaying ("blockMs=\"40\"");
        const auto pid = processor->getWindowState().helperPid;
        EXPECT_EQ (runBlock().getSample (0, 10), playedWithoutTarget) << "late, every block of it";

        if (juce::String (after) == "release")
            processor->releaseResources();
        else if (juce::String (after) == "prepare")
            processor->prepareToPlay (48000.0, 64);

        pumpFor (3000);
        EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
        EXPECT_TRUE (processExists (pid));
        processor->unload();
    }
}

TEST_F (IsolatedBlocks, TheMessageThreadsReadOfAHelpersStateDoesNotWaitForItWhileASaveGetsItAsItIsNow)
{
    // The target takes 600 ms to give its state, as a large one does. Once the reads its load
    // set off are over, the helper is idle: a read that waited would have its answer.
    loadPlaying ("stateMs=\"600\"");
    pumpFor (2500);
    const auto before = isolatedTarget().getKnownState();
    ASSERT_FALSE (before.isEmpty());
    processor->getParameters()[1]->setValueNotifyingHost (0.5f); // its state is stale now
    runBlock(); // which takes the value to the target

    processor->getTargetHost().getDispatch().post (quarn::hosting::MessageThreadDispatch::readTargetState);
    processor->getTargetHost().getDispatch().runPostedJobsNow();
    EXPECT_EQ (isolatedTarget().getKnownState(), before) << "the message thread's read asked, and did not wait for the answer";

    std::atomic<bool> saved { false };
    juce::MemoryBlock chunk;
    std::thread host ([&] { processor->getStateInformation (chunk); saved = true; });
    ASSERT_TRUE (pumpUntil ([&] { return saved.load(); }, 10000));
    host.join();
    const auto restored = quarn::hosting::StateChunk::read (*juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize()),
                                                            quarn::hosting::SlotRelay::numSlots);
    EXPECT_NE (restored.hostedState, before) << "the save, on a thread that may wait, carries the state as it is now";
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
}
TEST_F (IsolatedBlocks, TheMessageThreadsLayoutQuestionIsAnsweredWithoutWaitingAndTheHelpersAnswerHoldsFromThen)
{
    loadPlaying();
    processor->releaseResources(); // a playing target takes any layout of known speakers, as the framework's hosting has it
    auto refused = isolatedTarget().getBusesLayout();
    refused.getChannelSet (false, 0) = juce::AudioChannelSet::mono(); // an output the target does not take

    EXPECT_TRUE (isolatedTarget().checkBusesLayoutSupported (refused)) << "taken as supported until the helper says";
    EXPECT_TRUE (pumpUntil ([&] { return ! isolatedTarget().checkBusesLayoutSupported (refused); }, 5000)) << "as it says";
}
TEST_F (IsolatedBlocks, AHostThreadHasASlotsTextFromTheHelperWhileTheMessageThreadIsBusy)
{
    loadPlaying();

    // This thread is the message thread, and dispatches nothing while the host's thread asks:
    // the text of a value the slot does not have comes from the helper all the same.
    juce::String text;
    std::thread host ([&] { text = processor->getParameters()[0]->getText (0.3f, 100); });
    host.join();
    EXPECT_EQ (text, "0.3000000") << "the target's own text, not a number of ours";
}
} // namespace
