/*
 * Loads a VST3 plug-in into this process and plays it as a host would, so that its behaviour can
 * be watched from outside. The constructor finds, creates and prepares the plug-in, then starts a
 * thread that processes blocks until the destructor stops it. That thread publishes its figures
 * through the session's atomics, which the getters in the header read without a lock. Targets go
 * in as saved state through give(), and what became of them comes back through status(),
 * savedSlotId() and the process list. Except for findHelper(), the methods here that query or feed
 * the plug-in dereference it, so they need a session that loaded.
 */
#include "MarrowickSession.h"

#include "status/StatusReport.h"
#include "support/TargetState.h"

#include <dirent.h>
#include <fstream>
#include <unistd.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace juce
{
// The framework's own message-loop step on Linux; its public wrapper needs modal loops, which
// the framework build here leaves off, as plug-ins must not run them.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace harness
{
// Runs at least one round, even for 0 milliseconds, and may overrun slightly because the clock is
// read only between rounds.
void pumpMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        // The dispatcher returns false once the queue is empty, which ends the round early. The
        // cap of 1000 lets the clock be checked even when messages keep arriving as fast as they
        // are handled.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }

        juce::Thread::sleep (2);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

//==============================================================================
/** Runs blocks at the pace a sound card would ask for them, with MIDI notes for an
    instrument, and keeps the figures. */
class MarrowickSession::AudioThread : public juce::Thread
{
public:
    // Needs the session's plug-in to exist already. processBlock works in place, so the buffer has
    // the larger of the two channel counts: 2 inputs and 6 outputs need 6 channels.
    AudioThread (MarrowickSession& s, double rate, int size)
        : juce::Thread ("marrowick-harness audio"), session (s), sampleRate (rate), blockSize (size),
          buffer (juce::jmax (session.plugin->getTotalNumInputChannels(), session.plugin->getTotalNumOutputChannels()), size)
    {
        // Reserves the space up front so that adding a note need not allocate in the audio loop.
        midi.ensureSize (4096);
    }

    void run() override
    {
        // Milliseconds per block: 256 samples at 48000 Hz give about 5.33.
        const auto period = 1000.0 * blockSize / sampleRate;
        auto next = juce::Time::getMillisecondCounterHiRes();
        bool targetHeard = false;

        for (int block = 0; ! threadShouldExit(); ++block)
        {
            // The block before left its output in this buffer, so the input is written afresh each
            // time. Otherwise the plug-in would be fed its own output, and the idle test below
            // would mean nothing.
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), hostInput, blockSize);

            midi.clear();

            // One note every 64 blocks, climbing a semitone each time: block 0 plays 60, block 64
            // plays 61, and block 768 is back at 60.
            if (session.isInstrument && block % 64 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (block / 64) % 12, (juce::uint8) 90), 0);

            const auto start = juce::Time::getHighResolutionTicks();
            session.plugin->processBlock (buffer, midi);
            const auto micros = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1.0e6;

            // Once a target has been heard, a block of only the input (or of silence, for an
            // instrument) is one that found Marrowick swapping targets.
            const auto idle = session.isInstrument ? 0.0f : hostInput;
            // Only the first and last samples of channel 0 are compared, and exactly: input passed
            // through untouched keeps its value bit for bit. A block that is idle at just one end
            // counts as heard.
            const auto first = buffer.getSample (0, 0), last = buffer.getSample (0, blockSize - 1);
            const auto wasIdle = first == idle && last == idle;
            targetHeard = targetHeard || ! wasIdle;
            // Idle blocks before the first heard one are not counted, so the time taken to load
            // the first target does not show up as busy. For idle, heard, idle, idle the count
            // ends at 2.
            session.busyCount += targetHeard && wasIdle ? 1 : 0;

            // Zero means "not quiet", so the time is stored only on the first idle block of a run
            // and later ones leave it alone. The next heard block clears it.
            if (! wasIdle)
                session.quietSince = 0.0;
            else if (targetHeard && session.quietSince.load() == 0.0)
                session.quietSince = juce::Time::getMillisecondCounterHiRes();

            session.lastLevel = last;
            // The separate load and store are enough because this thread is the only writer.
            session.longestMicros = juce::jmax (session.longestMicros.load(), micros);
            ++session.blockCount;

            // The deadline moves on by exact periods from the start, not from the time of waking,
            // so cutting a wait of 5.33 ms to 5 does not add up to drift. After a late block the
            // wait is negative and the next blocks run at once until the pace is regained.
            next += period;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0.0)
                juce::Thread::sleep ((int) wait);
        }
    }

private:
    // Declared ahead of the buffer, whose channel count is read through it during construction.
    MarrowickSession& session;
    const double sampleRate;
    const int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

//==============================================================================
MarrowickSession::MarrowickSession (const juce::File& marrowickBundle, bool instrument, double sampleRate, int blockSize)
    : isInstrument (instrument)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, marrowickBundle.getFullPathName());

    // Returning here leaves both pointers null, which the destructor allows for.
    if (found.isEmpty())
    {
        error = "no VST3 plug-in in " + marrowickBundle.getFullPathName();
        return;
    }

    // Only the first plug-in found in the bundle is used. On failure the call returns null and
    // puts the reason in `error`.
    plugin = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);

    if (plugin == nullptr)
        return;

    // Must come before the thread starts, since its first block is processed straight away.
    plugin->prepareToPlay (sampleRate, blockSize);
    audioThread = std::make_unique<AudioThread> (*this, sampleRate, blockSize);
    // Real-time scheduling needs a permission most users lack; the highest normal priority
    // keeps the pace well enough for a demonstration.
    juce::Thread::RealtimeOptions realtime;
    realtime.priority = 8;

    if (! audioThread->startRealtimeThread (realtime))
        audioThread->startThread (juce::Thread::Priority::highest);
}

MarrowickSession::~MarrowickSession()
{
    // The thread has to stop before releaseResources(), as it may be inside processBlock until
    // then. It checks for the exit request once per block and is given up to 2 seconds.
    if (audioThread != nullptr)
        audioThread->stopThread (2000);

    if (plugin != nullptr)
        plugin->releaseResources();
}

void MarrowickSession::give (const juce::File& target, bool isolate)
{
    juce::XmlElement chunk ("Marrowick");
    chunk.setAttribute ("bundle", target.getFullPathName());
    chunk.setAttribute ("auto", "1");
    chunk.setAttribute ("isolate", isolate ? "1" : "0");
    // The list is handed over empty, so the state names a target but no saved slots.
    chunk.createNewChildElement ("Slots");

    const auto hostState = testkit::hostStateForPluginState (chunk);
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
}

int MarrowickSession::findHelper()
{
    // Marrowick starts its helper as a child of this process; the kernel keeps 15 characters of
    // a process's name.
    std::unique_ptr<DIR, int (*) (DIR*)> processes (::opendir ("/proc"), ::closedir);

    while (processes != nullptr)
    {
        const auto* entry = ::readdir (processes.get());

        if (entry == nullptr)
            break;

        // Entries that are not processes have no such file; the reads below then fail and the
        // entry is passed over.
        std::ifstream statFile ("/proc/" + std::string (entry->d_name) + "/stat");
        std::string pid, name, state;
        pid_t parent = 0;

        // The name field carries its own parentheses, hence their place in the comparison.
        // Checking the parent as well keeps out a helper started by another process.
        if (statFile >> pid >> name >> state >> parent && name == "(marrowick-helpe)" && parent == ::getpid())
            return std::atoi (pid.c_str());
    }

    return 0;
}

MarrowickSession::Status MarrowickSession::status() const
{
    Status result;

    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    // Calls the visitor back with the plug-in's VST3 client, if it has one. The component pointer
    // is borrowed, so it is not released here.
    plugin->getExtensions (visitor);
    auto* component = visitor.component;
    void* found = nullptr;

    // A plug-in without this interface yields a default Status: empty text, no error, no target
    // running.
    if (component == nullptr || component->queryInterface (quarn::hosting::statusReportIid, &found) != Steinberg::kResultOk || found == nullptr)
        return result;

    auto* report = static_cast<quarn::hosting::IStatusReport*> (found);
    Steinberg::char16 text[1024] {};
    Steinberg::TBool isError = false, targetRuns = false;
    Steinberg::int64 loadedAt = 0;
    report->getStatus (text, 1024, &isError, &loadedAt, &targetRuns);
    // A successful queryInterface adds a reference, which is given back once the values have been
    // copied out.
    report->release();

    result.text = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));

    // The reason is optional: without this interface the rest of the status still stands and
    // `reason` stays empty.
    if (component->queryInterface (quarn::hosting::failureReasonIid, &found) == Steinberg::kResultOk && found != nullptr)
    {
        auto* reason = static_cast<quarn::hosting::IFailureReason*> (found);
        Steinberg::char16 reasonText[4096] {};
        reason->getFailureReason (reasonText, 4096);
        reason->release();
        result.reason = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (reasonText)));
    }
    result.isError = isError;
    result.loadedAtMillis = loadedAt;
    result.targetRuns = targetRuns;
    return result;
}

juce::AudioProcessorParameter& MarrowickSession::slot (int index) const
{
    // `index` counts from 0 straight into the plug-in's parameter list and must lie inside it. The
    // reference is valid only as long as the session.
    return *plugin->getParameters()[index];
}

juce::String MarrowickSession::savedSlotId (int index) const
{
    // Asks for the whole state on every call, so the answer reflects what a project saved now
    // would hold. An entry with no index reads as -1 and so matches no real slot.
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);

    if (const auto chunk = testkit::pluginStateInHostState (hostState))
        if (const auto* slots = chunk->getChildByName ("Slots"))
            for (const auto* saved : slots->getChildIterator())
                if (saved->getIntAttribute ("index", -1) == index)
                    return saved->getStringAttribute ("id");

    return {};
}
} // namespace harness
