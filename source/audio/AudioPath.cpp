#include "audio/AudioPath.h"
#include "audio/BusNegotiation.h"
#include "threads/HostThreadLock.h"
#include "hosting/HostedPrepare.h"
#include "plugin/MarrowickBuild.h"

// What both builds share of the real-time side: preparing and releasing, installing a target,
// the entry points the host calls per block, the hand-over of host slot values, the fade-in
// after a swap and the latency the host is told. The per-block paths themselves are in
// InstrumentAudioPath.cpp and EffectAudioPath.cpp.

namespace quarn::hosting
{
AudioPath::AudioPath (juce::AudioProcessor& processorToServe, SlotRelay& slotsToFeed)
    : processor (processorToServe), slots (slotsToFeed)
{
}

//==============================================================================
AudioPath::Prepared AudioPath::prepare (double newSampleRate, int maximumBlockSize, const juce::CriticalSection& instanceLock)
{
    // Preparing a hosted target needs the message thread; see HostThreadLock.
    HostThreadLock audioScope (audioLock, [this] { return running != nullptr; });
    sampleRate = newSampleRate;
    blockSize = maximumBlockSize;
    prepared = true;

    if constexpr (isInstrumentBuild)
        sentNotes.releasePending = true;
    else
        clearBypassDelay();

    if constexpr (! isInstrumentBuild)
        delayedInput.setSize (2, juce::jmax (1, blockSize), false, false, true);

    if (running == nullptr)
    {
        audioScope.exitLock();
        reportLatencyWithoutTarget();
        return Prepared::done;
    }

    auto latency = 0;

    if (audioScope.mayCallHostedInstance())
    {
        latency = prepareHostedPlugin (PrepareThread::withMessageThread);
    }
    else if (const juce::ScopedTryLock instanceScope (instanceLock); processor.isNonRealtime() && instanceScope.isLocked())
    {
        // An offline render (a bounce, an export) on a worker while the host's UI thread waits
        // for it: the target is prepared here, so that the render is the target's. Holding
        // the instance lock, nothing on the message thread is in the target meanwhile.
        latency = prepareHostedPlugin (PrepareThread::withoutMessageThread);
    }
    else
    {
        // The message thread is held up, perhaps by the host waiting for this very call: it
        // prepares the target once it runs again, and blocks leave the target alone until then.
        hostedNeedsPrepare = true;
        return Prepared::leftToMessageThread;
    }

    audioScope.exitLock();

    // Reported while the message thread is still ours, so that this and what the message
    // thread reports for a load never cross.
    reportLatencyIfChanged (latency);
    return Prepared::done;
}

int AudioPath::prepareHostedPlugin (PrepareThread thread)
{
    auto& hosted = *running;
    hosted.releaseResources();

    // The framework asks a plug-in nothing when its layout stays as it is, but a target that
    // asked to be restarted because its buses changed may no longer take that layout.
    layoutAccepted = negotiateBuses (hosted) && hosted.checkBusesLayoutSupported (hosted.getBusesLayout());

    hosted.setNonRealtime (processor.isNonRealtime());
    if (thread == PrepareThread::withoutMessageThread)
        juce::prepareHostedWithoutMessageThread (hosted, sampleRate, blockSize);
    else
        hosted.prepareToPlay (sampleRate, blockSize);

    tailSeconds = hosted.getTailLengthSeconds();
    hostedNeedsPrepare = false;

    if constexpr (isInstrumentBuild)
        instrumentBlock.prepare (hosted, blockSize);

    return hosted.getLatencySamples();
}

void AudioPath::prepareAgain (bool targetAskedForIt, const juce::CriticalSection& instanceLock)
{
    int latency = 0;

    {
        const juce::ScopedLock instanceScope (instanceLock);
        const juce::SpinLock::ScopedLockType audioScope (audioLock);

        // A prepare left to us may have been seen to by a load, a release or a later prepare
        // meanwhile; a released target stays released whatever it asked for.
        if ((! hostedNeedsPrepare && ! targetAskedForIt) || ! prepared || running == nullptr)
            return;

        latency = prepareHostedPlugin (PrepareThread::withMessageThread);
        fadeInRemaining = fadeInLength; // it has been silent or dry meanwhile
    }

    reportLatencyIfChanged (latency);
}

void AudioPath::release()
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    prepared = false;
    hostedNeedsPrepare = false;

    if (running != nullptr)
        running->releaseResources();
}

bool AudioPath::negotiateBuses (juce::AudioPluginInstance& instance) const
{
    if constexpr (isInstrumentBuild)
        return configureInstrumentBuses (processor, instance);
    else
        return configureBuses (processor, instance);
}

//==============================================================================
bool AudioPath::PrepareState::operator== (const PrepareState& other) const noexcept
{
    return prepared == other.prepared
        && layoutGeneration == other.layoutGeneration
        && (! prepared || (sampleRate == other.sampleRate && blockSize == other.blockSize));
}

AudioPath::PrepareState AudioPath::getPrepareState() const
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    return { sampleRate, blockSize, prepared, layoutGeneration };
}

bool AudioPath::prepareNewInstance (juce::AudioPluginInstance& instance, const PrepareState& state) const
{
    if (! negotiateBuses (instance))
        return false;

    instance.setNonRealtime (processor.isNonRealtime());

    if (state.prepared)
        instance.prepareToPlay (state.sampleRate, state.blockSize);

    return true;
}

AudioPath::Exchange AudioPath::install (juce::AudioPluginInstance& instance, const PrepareState& state,
                                        const SlotPlan& plan, CallCounter* counter)
{
    InstrumentBlock block; // made here, and the one it replaces freed here, outside the lock

    if constexpr (isInstrumentBuild)
        block.prepare (instance, state.blockSize);

    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    const auto accepted = catchUpWithHost (instance, block, state);

    running = &instance;
    missable = dynamic_cast<MissableBlocks*> (&instance);
    std::swap (instrumentBlock, block);
    layoutAccepted = accepted;
    fadeInLength = juce::jmax (1, juce::roundToInt (sampleRate * 10.0 / 1000.0));
    fadeInRemaining = fadeInLength;
    heldNotes.reset();
    sentNotes.releasePending = true;
    hostedNeedsPrepare = false; // prepared as the host is now, by the load or just above
    return { prepared, slots.exchange (plan, counter) };
}

bool AudioPath::catchUpWithHost (juce::AudioPluginInstance& instance, InstrumentBlock& block, const PrepareState& state)
{
    // The host may have prepared or released us, or changed our layout, while the instance
    // was being made.
    if (PrepareState { sampleRate, blockSize, prepared, layoutGeneration } == state)
        return true;

    if (state.prepared)
        instance.releaseResources();

    if (! prepared)
        return true;

    const auto accepted = negotiateBuses (instance);
    instance.setNonRealtime (processor.isNonRealtime());
    instance.prepareToPlay (sampleRate, blockSize);

    if constexpr (isInstrumentBuild)
        block.prepare (instance, blockSize);

    return accepted;
}

AudioPath::Exchange AudioPath::remove (const SlotPlan& plan)
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    running = nullptr;
    missable = nullptr;
    layoutAccepted = false;
    hostedNeedsPrepare = false;
    return { prepared, slots.exchange (plan, nullptr) };
}

void AudioPath::detachAll()
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    slots.unbindAll();

    if (running != nullptr && prepared)
        running->releaseResources(); // the framework does this without the message thread

    running = nullptr;
    missable = nullptr;
    layoutAccepted = false;
}

void AudioPath::bindSlots (juce::AudioPluginInstance* instance, bool keepBindings)
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    slots.bind (instance, keepBindings);
}

//==============================================================================
void AudioPath::reportLatencyAndTail()
{
    reportLatency (running != nullptr ? running->getLatencySamples() : 0);
    tailSeconds = running != nullptr ? running->getTailLengthSeconds() : 0.0;
}

void AudioPath::refreshLatencyAndTail()
{
    if (running == nullptr)
        return;

    reportLatencyIfChanged (running->getLatencySamples());
    tailSeconds = running->getTailLengthSeconds();
}

void AudioPath::reportLatencyIfChanged (int samples)
{
    if (samples != latencyToReport.load())
        reportLatency (samples);
}

void AudioPath::reportLatencyWithoutTarget()
{
    {
        const juce::ScopedLock latencyScope (latencyLock);

        {
            // A target swapped in meanwhile reports its own latency.
            const juce::SpinLock::ScopedLockType audioScope (audioLock);

            if (running != nullptr)
                return;
        }

        if (latencyToReport == 0)
            return;

        adoptLatency (0);
    }

    tellHostTheLatency();
}

void AudioPath::reportLatency (int samples)
{
    {
        const juce::ScopedLock latencyScope (latencyLock);
        adoptLatency (samples);
    }

    tellHostTheLatency();
}

void AudioPath::adoptLatency (int samples)
{
    // The latency to report and the bypass delay line change together, whichever thread asks.
    latencyToReport = samples;

    if constexpr (! isInstrumentBuild)
        sizeBypassDelay (samples);
}

void AudioPath::tellHostTheLatency()
{
    // Never under latencyLock: the host may restart us before setLatencySamples returns, and a
    // host that prepares us again on a worker and waits for it would then wait for that lock.
    // One thread at a time tells the host; a latency adopted while it does is told by it before
    // it lets go, so the host always ends up with the latest.
    if (tellingHostTheLatency.exchange (true))
        return;

    for (;;)
    {
        const auto latency = latencyToReport.load();
        processor.setLatencySamples (latency);
        tellingHostTheLatency = false;

        if (latencyToReport.load() == latency || tellingHostTheLatency.exchange (true))
            return;
    }
}

//==============================================================================
AudioPath::Snapshot AudioPath::getSnapshot() const
{
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    Snapshot snapshot;
    snapshot.hasTarget = running != nullptr;
    snapshot.layoutAccepted = layoutAccepted;
    snapshot.sampleRate = sampleRate;
    snapshot.blockSize = blockSize;
    snapshot.prepared = prepared;
    snapshot.fadeInRemaining = fadeInRemaining;
    snapshot.fadeInLength = fadeInLength;
    snapshot.bypassDelaySamples = bypassDelay.getNumSamples();
    snapshot.bypassDelayChannels = bypassDelay.getNumChannels();
    snapshot.releasePending = sentNotes.releasePending;

    for (size_t channel = 0; channel < snapshot.heldNotes.size(); ++channel)
        snapshot.heldNotes[channel] = heldNotes.channels[channel].held;

    return snapshot;
}

bool AudioPath::isHeldOff() const noexcept
{
    if (! audioLock.tryEnter())
        return true;

    audioLock.exit();
    return false;
}

//==============================================================================
void AudioPath::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if constexpr (isInstrumentBuild)
        processInstrumentBlock (buffer, midi);
    else
        processEffectBlock (buffer, midi);
}

void AudioPath::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if constexpr (isInstrumentBuild)
        processInstrumentBypassed (buffer, midi);
    else
        processEffectBypassed (buffer, midi);
}

//==============================================================================
// Audio thread, under audioLock: everything below allocates nothing and never waits.

bool AudioPath::targetCanRun() const noexcept
{
    return running != nullptr && layoutAccepted && ! hostedNeedsPrepare;
}

void AudioPath::prepareHostedForBlock()
{
    if (running->isNonRealtime() != processor.isNonRealtime())
        running->setNonRealtime (processor.isNonRealtime());

    slots.handOverPendingValues();
    running->setPlayHead (processor.getPlayHead());
}

void AudioPath::applyFadeIn (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto length = fadeInLength;
    const auto remaining = juce::jmin (fadeInRemaining.load(), length);

    if (remaining < 1)
        return;

    const auto numSamples = buffer.getNumSamples();
    const auto count = juce::jmin (numSamples, remaining);
    const auto left = remaining - count;

    if (buffer.getNumChannels() > 0 && ! buffer.hasBeenCleared() && numSamples >= 1)
    {
        const auto startGain = 1.0f - (float) remaining / (float) length;
        const auto step = ((1.0f - (float) left / (float) length) - startGain) / (float) count;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            auto gain = startGain;

            for (int i = 0; i < count; ++i, gain += step)
                samples[i] *= gain;
        }
    }

    fadeInRemaining = left;
}
} // namespace quarn::hosting
