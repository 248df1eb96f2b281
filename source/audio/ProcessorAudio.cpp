#include "hosting/HostThreadLock.h"
#include "hosting/HostedPrepare.h"
#include "plugin/MarrowickProcessor.h"

// What both builds share of the real-time side: preparing and releasing, the entry points
// the host calls per block, the hand-over of host slot values and the fade-in after a swap.
// The per-block paths themselves are in InstrumentAudioPath.cpp and EffectAudioPath.cpp.

using quarn::isInstrumentBuild;

void MarrowickProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // Preparing a hosted target needs the message thread; see HostThreadLock.
    quarn::hosting::HostThreadLock audioScope (audioLock, [this] { return hostedInstance() != nullptr; });
    sampleRate = newSampleRate;
    blockSize = maximumBlockSize;
    prepared = true;

    if constexpr (isInstrumentBuild)
        sentNotes.releasePending = true;
    else
        clearBypassDelay();

    if (hostedInstance() == nullptr)
    {
        audioScope.exitLock();
        reportLatencyWithoutTarget();
        return;
    }

    auto latency = 0;

    if (audioScope.mayCallHostedInstance())
    {
        latency = prepareHostedPlugin (PrepareThread::withMessageThread);
    }
    else if (const juce::ScopedTryLock instanceScope (instanceLock); isNonRealtime() && instanceScope.isLocked())
    {
        // An offline render (a bounce, an export) on a worker while the host's UI thread waits
        // for it: the target is prepared here, so that the render is the target's. Holding
        // instanceLock, nothing of ours on the message thread is in the target meanwhile.
        latency = prepareHostedPlugin (PrepareThread::withoutMessageThread);
    }
    else
    {
        // The message thread is held up, perhaps by the host waiting for this very call: it
        // prepares the target once it runs again, and the audio path leaves the target alone
        // until then.
        hostedNeedsPrepare = true;
        audioScope.exitLock();
        dispatch->post (quarn::hosting::MessageThreadDispatch::prepareTarget);
        return;
    }

    audioScope.exitLock();

    // Reported while the message thread is still ours, so that this and what the message
    // thread reports for a load never cross.
    if (latency != latencyToReport.load())
        reportLatency (latency);
}

int MarrowickProcessor::prepareHostedPlugin (PrepareThread thread)
{
    auto& hosted = *hostedInstance();
    hosted.releaseResources();

    // The framework asks a plug-in nothing when its layout stays as it is, but a target that
    // asked to be restarted because its buses changed may no longer take that layout.
    layoutAccepted = negotiateBuses (hosted) && hosted.checkBusesLayoutSupported (hosted.getBusesLayout());

    hosted.setNonRealtime (isNonRealtime());
    if (thread == PrepareThread::withoutMessageThread)
        juce::prepareHostedWithoutMessageThread (hosted, sampleRate, blockSize);
    else
        hosted.prepareToPlay (sampleRate, blockSize);

    hostedTailSeconds = hosted.getTailLengthSeconds();
    hostedNeedsPrepare = false;

    if constexpr (isInstrumentBuild)
        instrumentBlock.prepare (hosted, blockSize);

    return hosted.getLatencySamples();
}

void MarrowickProcessor::releaseResources()
{
    // The framework's hosting releases a target without the message thread.
    const juce::SpinLock::ScopedLockType audioScope (audioLock);
    prepared = false;
    hostedNeedsPrepare = false;

    if (hostedInstance() != nullptr)
        hostedInstance()->releaseResources();
}

void MarrowickProcessor::reportLatencyWithoutTarget()
{
    {
        const juce::ScopedLock latencyScope (latencyLock);

        {
            // A target swapped in meanwhile reports its own latency.
            const juce::SpinLock::ScopedLockType audioScope (audioLock);

            if (hostedInstance() != nullptr)
                return;
        }

        if (latencyToReport == 0)
            return;

        adoptLatency (0);
    }

    tellHostTheLatency();
}

void MarrowickProcessor::reportLatency (int samples)
{
    {
        const juce::ScopedLock latencyScope (latencyLock);
        adoptLatency (samples);
    }

    tellHostTheLatency();
}

void MarrowickProcessor::adoptLatency (int samples)
{
    // The latency to report and the bypass delay line change together, whichever thread asks.
    latencyToReport = samples;

    if constexpr (! isInstrumentBuild)
        sizeBypassDelay (samples);
}

void MarrowickProcessor::tellHostTheLatency()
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
        setLatencySamples (latency);
        tellingHostTheLatency = false;

        if (latencyToReport.load() == latency || tellingHostTheLatency.exchange (true))
            return;
    }
}

void MarrowickProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if constexpr (isInstrumentBuild)
        processInstrumentBlock (buffer, midi);
    else
        processEffectBlock (buffer, midi);
}

void MarrowickProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if constexpr (isInstrumentBuild)
        processInstrumentBypassed (buffer, midi);
    else
        processEffectBypassed (buffer, midi);
}

//==============================================================================
// Audio thread, under audioLock: everything below allocates nothing and never waits.

bool MarrowickProcessor::targetCanRun() const noexcept
{
    return hostedInstance() != nullptr && layoutAccepted && ! hostedNeedsPrepare;
}

void MarrowickProcessor::prepareHostedForBlock()
{
    if (hostedInstance()->isNonRealtime() != isNonRealtime())
        hostedInstance()->setNonRealtime (isNonRealtime());

    slots.handOverPendingValues();
    hostedInstance()->setPlayHead (getPlayHead());
}

void MarrowickProcessor::applyFadeIn (juce::AudioBuffer<float>& buffer) noexcept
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
