#include "audio/AudioPath.h"
#include "plugin/MarrowickBuild.h"

// The effect build's blocks: the target runs in place on a view of the host's channels, and a
// delay line of the dry input keeps the host's bypass aligned with the reported latency.
// Audio thread: nothing here allocates, and audioLock is only ever tried once.

namespace
{
void clearOutputOnlyChannels (const juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    const auto last = juce::jmin (processor.getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = processor.getTotalNumInputChannels(); channel < last; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

int busChannels (const juce::AudioProcessor& processor, bool isInput, int index)
{
    if (auto* bus = processor.getBus (isInput, index))
        return bus->getNumberOfChannels();

    return 0;
}
} // namespace

namespace quarn::hosting
{
void AudioPath::processEffectBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::SpinLock::ScopedTryLockType audioScope (audioLock);

    if (! audioScope.isLocked())
    {
        clearOutputOnlyChannels (processor, buffer);
        return;
    }

    // A target in a helper may give a block back unprocessed: it then plays as its bypass
    // would, the input delayed by the latency it reported, so that a miss shifts nothing.
    const auto mayMiss = missable != nullptr && targetCanRun();

    if (mayMiss)
        feedBypassDelayKeepingWhatLeaves (buffer);
    else
        feedBypassDelay (buffer);

    if (! targetCanRun())
    {
        clearOutputOnlyChannels (processor, buffer);
        return;
    }

    prepareHostedForBlock();

    if (runEffectTarget (buffer, midi) && mayMiss && missable->lastBlockWentWithoutTarget())
        playDelayedInput (buffer);

    running->setPlayHead (nullptr);
    applyFadeIn (buffer);
}

bool AudioPath::runEffectTarget (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto& hosted = *running;
    const auto numSamples = buffer.getNumSamples();
    const auto wasClear = buffer.hasBeenCleared(); // taking write pointers below unsets it
    const auto mainChannels = juce::jmin (busChannels (processor, false, 0), buffer.getNumChannels());
    const auto mainUsed = juce::jmin (mainChannels, 2);

    const auto sidechain = juce::jmin (busChannels (processor, true, 1), buffer.getNumChannels() - mainUsed);
    const auto sidechainHost = juce::jmin (sidechain, 2);
    const auto targetSidechain = busChannels (hosted, true, 1);
    const auto feedsSidechain = sidechain >= 1 && hosted.getBusCount (true) >= 2 && hosted.getBus (true, 1) != nullptr;
    const auto sidechainUsed = feedsSidechain ? juce::jmin (targetSidechain, 2) : 0;

    // A target may size its buffers for the block size it was prepared with, and the framework
    // maps every channel of its buses onto the buffer it is given. A host block longer than
    // prepared, or narrower than the layout the host agreed to, would send it past its buffers
    // or past the view, so such a block passes through untouched instead.
    const auto targetChannels = juce::jmax (hosted.getTotalNumInputChannels(), hosted.getTotalNumOutputChannels());

    if (numSamples > blockSize || mainUsed + sidechainUsed < targetChannels)
        return false;

    // A mono side-chain input of the target hears both host side-chain channels.
    if (feedsSidechain && sidechain >= 2 && targetSidechain == 1 && ! wasClear && numSamples > 0)
    {
        buffer.addFrom (mainUsed, 0, buffer, mainUsed + 1, 0, numSamples);
        buffer.applyGain (mainUsed, 0, numSamples, 0.5f);
    }

    float* view[4] {};
    int viewChannels = 0;

    for (; viewChannels < mainUsed; ++viewChannels)
        view[viewChannels] = buffer.getWritePointer (viewChannels);

    if (sidechainUsed >= 1)
        view[viewChannels++] = buffer.getWritePointer (mainUsed);

    if (sidechainUsed == 2)
        view[viewChannels++] = buffer.getWritePointer (mainUsed + sidechainHost - 1);

    juce::AudioBuffer<float> channels (view, viewChannels, numSamples);
    hosted.processBlock (channels, midi);
    return true;
}

template <typename SampleAction>
void AudioPath::walkBypassDelay (juce::AudioBuffer<float>& buffer, SampleAction&& action) noexcept
{
    // Every channel walks the line from the same position; the position then moves on by the
    // block's length, so the line always holds the last L samples of the input.
    const auto length = bypassDelay.getNumSamples();

    if (length <= 0)
        return;

    const auto numSamples = buffer.getNumSamples();
    const auto channels = juce::jmin (busChannels (processor, false, 0), bypassDelay.getNumChannels(), buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        auto* line = bypassDelay.getWritePointer (channel);

        for (int i = 0, p = bypassDelayPosition; i < numSamples; ++i, p = (p + 1 == length ? 0 : p + 1))
            action (samples[i], line[p]);
    }

    bypassDelayPosition = (int) ((bypassDelayPosition + (juce::int64) numSamples) % length);
}

void AudioPath::feedBypassDelay (juce::AudioBuffer<float>& buffer) noexcept
{
    walkBypassDelay (buffer, [] (float& sample, float& delayed) { delayed = sample; });
}

void AudioPath::feedBypassDelayKeepingWhatLeaves (juce::AudioBuffer<float>& buffer) noexcept
{
    // Only a block the host prepared us for fits; a longer one passes untouched anyway.
    if (bypassDelay.getNumSamples() <= 0 || buffer.getNumSamples() > delayedInput.getNumSamples())
        return feedBypassDelay (buffer);

    const auto numSamples = buffer.getNumSamples();
    int channel = 0, i = 0;

    walkBypassDelay (buffer, [&] (float& sample, float& delayed)
    {
        delayedInput.setSample (juce::jmin (channel, delayedInput.getNumChannels() - 1), i, delayed);
        delayed = sample;

        if (++i == numSamples)
        {
            i = 0;
            ++channel;
        }
    });
}

void AudioPath::playDelayedInput (juce::AudioBuffer<float>& buffer) noexcept
{
    // Without latency, the input is what the block already holds.
    if (bypassDelay.getNumSamples() <= 0 || buffer.getNumSamples() > delayedInput.getNumSamples())
        return;

    const auto channels = juce::jmin (busChannels (processor, false, 0), bypassDelay.getNumChannels(),
                                      buffer.getNumChannels(), delayedInput.getNumChannels());

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, delayedInput, c, 0, buffer.getNumSamples());
}

void AudioPath::processEffectBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    clearOutputOnlyChannels (processor, buffer);

    const juce::SpinLock::ScopedTryLockType audioScope (audioLock);

    if (! audioScope.isLocked())
        return;

    // The output is the input delayed by exactly the reported latency, continuous with what
    // the processed blocks fed into the line before bypass began.
    walkBypassDelay (buffer, [] (float& sample, float& delayed) { std::swap (sample, delayed); });
}

//==============================================================================
void AudioPath::sizeBypassDelay (int samples)
{
    juce::AudioBuffer<float> line (2, juce::jmax (samples, 0));
    line.clear();

    {
        const juce::SpinLock::ScopedLockType audioScope (audioLock);
        std::swap (line, bypassDelay);
        bypassDelayPosition = 0;
    }

    // `line` now holds the old delay line, freed here outside the lock.
}

void AudioPath::clearBypassDelay() noexcept
{
    bypassDelay.clear();
    bypassDelayPosition = 0;
}
} // namespace quarn::hosting
