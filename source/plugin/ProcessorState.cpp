#include "MarrowickProcessor.h"

#include "state/StateChunk.h"

// The state chunk: what a save on a host thread writes, and the chunk a host gives parked for
// the message thread, where the target host applies it.

using quarn::hosting::StateChunk;

//==============================================================================
void MarrowickProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A host asking before the deferred restore has run gets back what it gave.
    if (auto waiting = parkedChunk.copy().chunk)
    {
        StateChunk::setAccentHue (*waiting, accentHue.load());
        copyXmlToBinary (*waiting, destData);
        return;
    }

    StateChunk chunk;
    chunk.accentHue = accentHue.load();
    chunk.autoReload = buildWatcher.isAutoReloadOn();

    targets.fillSave (chunk);
    copyXmlToBinary (chunk.toXml(), destData);
}

void MarrowickProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto document = StateChunk::parse (data, sizeInBytes);

    if (document == nullptr)
        return;

    if (const auto hue = StateChunk::accentHueOf (*document))
        accentHue = (float) *hue;

    parkedChunk.park (std::move (document));
    targets.applyParkedChunk();
}
