#include "MarrowickProcessor.h"

#include "hosting/HostThreadLock.h"
#include "state/StateChunk.h"

// The state chunk: what a save on a host thread writes, and how a chunk from the host is
// parked and then applied on the message thread, where loading belongs; the same deferred step
// opens the remembered target when the host restores nothing.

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

    {
        // A target is never asked for its state while the message thread replaces it.
        const quarn::hosting::HostThreadLock instanceScope (instanceLock, [this] { return hostedInstance() != nullptr; });

        chunk.bundle = savedBundleText();

        // Copied with replaceAll: the framework's copy assignment hands memcpy a null
        // pointer for an empty block.
        if (hostedInstance() != nullptr && instanceScope.mayCallHostedInstance())
            hostedInstance()->getStateInformation (chunk.hostedState);
        else if (hostedInstance() != nullptr)
            chunk.hostedState.replaceAll (latestHostedState.getData(), latestHostedState.getSize());
        else
            chunk.hostedState.replaceAll (pendingHostedState.getData(), pendingHostedState.getSize());

        chunk.hasHostedState = hostedInstance() != nullptr || ! chunk.hostedState.isEmpty();
        chunk.slotIds = slots.getTargetIds();
    }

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
    dispatch->post (quarn::hosting::MessageThreadDispatch::restoreState);

    if (juce::MessageManager::existsAndIsCurrentThread())
        dispatch->runPostedJobsNow();
}

//==============================================================================
void MarrowickProcessor::restorePendingState()
{
    const auto parked = parkedChunk.copy();

    if (parked.chunk == nullptr)
    {
        if (hostedInstance() == nullptr && targetBundle == juce::File())
            openRememberedTarget();

        return;
    }

    restoreFrom (*parked.chunk);

    // Until the chunk has been applied, a save gives it back as the host gave it: the members
    // it fills are on their way from the previous target to the restored one meanwhile.
    parkedChunk.applied (parked.serial);
}

juce::String MarrowickProcessor::savedBundleText() const
{
    // A path that is not absolute was resolved against the working directory, which says
    // nothing about where the project's bundle is: the host's own text is kept until the
    // bundle it names has loaded.
    if (restoredBundleText.isNotEmpty() && StateChunk::bundleFile (restoredBundleText) == targetBundle)
        return restoredBundleText;

    return targetBundle.getFullPathName();
}

void MarrowickProcessor::restoreFrom (const juce::XmlElement& root)
{
    auto chunk = StateChunk::read (root, numSlots);
    buildWatcher.setAutoReload (chunk.autoReload);
    const auto bundle = StateChunk::bundleFile (chunk.bundle);
    auto& hostedState = chunk.hostedState;
    cancelBackgroundLoad(); // the project's target replaces whatever was on its way

    if (hostedInstance() != nullptr)
        releaseInstance (true);

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = bundle;
        restoredBundleText = chunk.bundle;
        pendingHostedState.replaceAll (hostedState.getData(), hostedState.getSize());
        slots.setTargetIds (chunk.slotIds);
    }

    buildWatcher.forgetBuilds();

    if (bundle != juce::File() && chunk.loaded)
    {
        if (bundle.isDirectory())
        {
            startTarget (bundle, &hostedState, true);
        }
        else
        {
            // The target, its state and its slots wait for the bundle to come back.
            setStatus ("Bundle not found: " + bundle.getFileName(), true);
            status.tellTargetChanged();
        }

        return;
    }

    {
        const juce::ScopedLock instanceScope (instanceLock);
        slots.forgetTargetIds();
        targetBundle = juce::File();
        pendingHostedState.reset();
    }

    // Told once the lock is free: an observer may take locks of its own or call back in.
    setStatus ("No target: press Browse", false);
    status.tellTargetChanged();
}

void MarrowickProcessor::openRememberedTarget()
{
    const auto remembered = readSetting ("target");

    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered))
        startTarget (juce::File (remembered), nullptr, false);
    else
        setStatus ("No target: press Browse", false);
}
