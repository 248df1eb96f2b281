/*
 * Runs a plug-in's audio blocks on a dedicated thread, on request from a shared-memory channel.
 * The constructor starts the thread and waits until it has asked for real-time scheduling; the
 * thread then serves requests until the channel stops or the destructor clears keepGoing. For each
 * block, MIDI, parameter changes and transport are taken from the channel, the target processes
 * the audio in place, and its MIDI goes back before the answer.
 */
#include "BlockWorker.h"

#include "isolation/CrashReporter.h"


namespace quarn::helper
{
using namespace isolation;

/** The DAW's transport as our plug-in passed it with the block. */
class BlockWorker::PlayHead final : public juce::AudioPlayHead
{
public:
    explicit PlayHead (const TransportInfo& transportToShow) : transport (transportToShow) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying (transport.isPlaying);
        position.setPpqPosition (transport.ppqPosition);
        position.setBpm (transport.bpm);
        position.setTimeInSamples (transport.samplePosition);
        position.setTimeSignature (TimeSignature { transport.timeSignatureNumerator, transport.timeSignatureDenominator });
        return position;
    }

private:
    const TransportInfo& transport;
};

BlockWorker::BlockWorker (juce::AudioPluginInstance& targetToRun, SharedRegion regionToUse, BlockChannelHelper channelToServe)
    : target (targetToRun),
      region (std::move (regionToUse)),
      channel (std::move (channelToServe))
{
    midi.ensureSize ((size_t) channel.getLayout().maxMidiEvents * 8);
    std::promise<bool> asked;
    auto granted = asked.get_future();
    thread = std::thread ([this, &asked] { run (asked); });
    // Waiting here also keeps `asked`, a local the thread holds by reference, alive until it is
    // set.
    realtime = granted.get();
}

BlockWorker::~BlockWorker()
{
    keepGoing = false;
    // The thread sees the cleared flag only once its current wait or block is over, so a long
    // block delays this.
    thread.join();
}

bool BlockWorker::isInBlock() const noexcept
{
    // blockThread holds an id only during the target's processBlock(); the default id at other
    // times equals that of no running thread.
    return blockThread.load() == std::this_thread::get_id();
}

void BlockWorker::run (std::promise<bool>& asked)
{
    CrashReporter::giveThisThreadAHandlerStack(); // the target's blocks may overflow this thread's stack

    // The thread asks for itself, as rtkit needs to be told which thread it is.
    RealtimeScheduling scheduling;
    CrashReporter::setRealtimeLimit (scheduling.getRunLimit().soft);
    asked.set_value (scheduling.isGranted()); // gone once the constructor has the answer

    const auto waitEach = std::chrono::milliseconds (100);

    // Each wait has a deadline 100 ms ahead, so keepGoing is read again even when no requests
    // come.
    while (keepGoing)
    {
        const auto next = channel.waitForRequest (std::chrono::steady_clock::now() + waitEach);

        if (next == RequestWait::stopped)
            break;

        if (next == RequestWait::block)
            processBlock (scheduling);
    }
}

void BlockWorker::processBlock (RealtimeScheduling& scheduling)
{
    const auto numChannels = (int) channel.getNumChannels();
    const auto numSamples = (int) channel.getNumSamples();
    float* channels[BlockLayout::channelLimit] {};

    for (int c = 0; c < numChannels; ++c)
        channels[c] = channel.getAudioChannel ((std::uint32_t) c);

    // The buffer refers to the channel's memory and copies nothing, so what the target writes is
    // already the output.
    juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);

    midi.clear();
    MidiEvent event;

    for (std::uint32_t i = 0; i < channel.getNumMidiIn(); ++i)
        if (channel.readMidiIn (i, event))
            midi.addEvent (event.bytes, (int) event.size, (int) event.sampleOffset);

    const auto& parameters = target.getParameters();
    ParameterChange change;

    // Changes are applied in order before the block runs, so the last one for an index wins. With
    // 10 parameters, index 10 is skipped.
    for (std::uint32_t i = 0; i < channel.getNumParameterChangesIn(); ++i)
        if (channel.readParameterChangeIn (i, change) && change.index < (std::uint32_t) parameters.size())
            parameters[(int) change.index]->setValue ((float) change.value);

    // Our plug-in follows the host's offline renders on its audio thread, as this does here.
    if (const auto isOffline = channel.getTransport().isOffline; isOffline != offline)
    {
        offline = isOffline;

        if (offline)
            scheduling.pause();
        else
            scheduling.resume();
    }

    // Compared with the target's own flag, so it is told only when the two differ.
    if (offline != target.isNonRealtime())
        target.setNonRealtime (offline);

    PlayHead playHead (channel.getTransport());
    target.setPlayHead (&playHead);
    blockThread = std::this_thread::get_id();
    target.processBlock (buffer, midi);
    blockThread = std::thread::id();
    // playHead lives on this stack frame, so the target must not keep its address.
    target.setPlayHead (nullptr);

    for (const auto out : midi)
    {
        MidiEvent outEvent;

        // Events that are empty or too long for the fixed `bytes` array are dropped whole, not
        // cut.
        if (out.numBytes <= 0 || (size_t) out.numBytes > MidiEvent::maxBytes)
            continue;

        // Clamped before the cast, which would turn -1 into 4294967295.
        outEvent.sampleOffset = (std::uint32_t) juce::jmax (0, out.samplePosition);
        outEvent.size = (std::uint32_t) out.numBytes;
        std::copy_n (out.data, out.numBytes, outEvent.bytes);
        channel.addMidiOut (outEvent);
    }

    // Comes last, so that audio and MIDI are in place when the block is reported done.
    channel.answer();
}

void BlockWorker::recordParameterChange (int index, float value) noexcept
{
    channel.addParameterChangeOut ({ (std::uint32_t) index, 0, value });
}
} // namespace quarn::helper
