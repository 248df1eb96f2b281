#include "audio/AudioPath.h"
#include "plugin/MarrowickBuild.h"

// The instrument build's blocks: the target runs on a buffer of its own shape, up to two
// channels are mapped in and out, MIDI goes both ways and no note is left hanging.
// Audio thread: nothing here allocates, and audioLock is only ever tried once.


namespace
{
int mainBusChannels (const juce::AudioProcessor& processor, bool isInput)
{
    if (auto* bus = processor.getBus (isInput, 0))
        return bus->getNumberOfChannels();

    return 0;
}
} // namespace

namespace quarn::hosting
{
void AudioPath::processInstrumentBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::SpinLock::ScopedTryLockType audioScope (audioLock);

    if (! audioScope.isLocked() || ! targetCanRun())
    {
        buffer.clear();
        midi.clear();

        if (audioScope.isLocked())
            sentNotes.release (midi);

        return;
    }

    prepareHostedForBlock();

    auto* targetMidi = &midi;

    if (heldNotes.hasPending)
    {
        heldNotes.pendingMidi.clear();

        for (int channel = 0; channel < 16; ++channel)
            heldNotes.addPending (channel);

        heldNotes.pendingMidi.addEvents (midi, 0, -1, 0);
        heldNotes.hasPending = false;
        targetMidi = &heldNotes.pendingMidi;
    }

    heldNotes.track (*targetMidi);
    runInstrumentTarget (buffer, *targetMidi);

    // The target's MIDI output is left in the buffer it processed. Copied rather than swapped,
    // so that the reserved storage stays with the bookkeeping.
    if (targetMidi != &midi)
    {
        midi.clear();
        midi.addEvents (heldNotes.pendingMidi, 0, -1, 0);
    }

    if (sentNotes.releasePending)
        sentNotes.release (midi);

    sentNotes.track (midi);
    running->setPlayHead (nullptr);
    applyFadeIn (buffer);
}

void AudioPath::runInstrumentTarget (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& targetMidi)
{
    auto& hosted = *running;
    const auto numSamples = buffer.getNumSamples();
    const auto needed = juce::jmax (hosted.getTotalNumInputChannels(), hosted.getTotalNumOutputChannels());

    if (numSamples > instrumentBlock.maxSamples || needed == 0 || needed > instrumentBlock.maxChannels)
    {
        buffer.clear();
        targetMidi.clear();
        return;
    }

    auto& block = instrumentBlock.buffer;
    block.setSize (needed, numSamples, false, false, true);
    block.clear();

    const auto hostInputs = juce::jmin (mainBusChannels (processor, true), buffer.getNumChannels());
    const auto targetInputs = mainBusChannels (hosted, true);

    if (hostInputs >= 1 && targetInputs >= 1)
        InstrumentBlock::convert (buffer, juce::jmin (hostInputs, 2), block, juce::jmin (targetInputs, 2), numSamples);

    hosted.processBlock (block, targetMidi);

    const auto targetOutputs = mainBusChannels (hosted, false);
    const auto hostOutputs = juce::jmin (mainBusChannels (processor, false), buffer.getNumChannels());
    buffer.clear();

    if (targetOutputs >= 1 && hostOutputs >= 1)
        InstrumentBlock::convert (block, juce::jmin (targetOutputs, 2), buffer, juce::jmin (hostOutputs, 2), numSamples);
}

void AudioPath::processInstrumentBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::SpinLock::ScopedTryLockType audioScope (audioLock);

    if (audioScope.isLocked())
        heldNotes.trackBypassed (midi);

    buffer.clear();
    midi.clear();

    if (audioScope.isLocked())
        sentNotes.release (midi);
}
} // namespace quarn::hosting
