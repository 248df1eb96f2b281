#include "HostThreadLock.h"
#include "MarrowickProcessor.h"
#include "SerialiseDouble.h"
#include "ShallowXml.h"

// The state chunk in the host's project: the bundle, the target's own state, the slot
// bindings, AUTO RELOAD and the accent hue, as XML in the framework's chunk container. A chunk
// from the host is parked and applied on the message thread, where loading belongs; the same
// deferred step opens the remembered target when the host restores nothing.

namespace
{
const juce::String rootTag ("Marrowick");
const juce::String earlierRootTag ("Tolvane");

// Our chunk is three levels deep; the limit leaves room for whatever a later version adds
// while keeping a damaged project from running the parser out of stack.
constexpr int deepestChunk = 32;

// "1", "true", "yes" and the like; a missing attribute means true.
bool readFlag (const juce::XmlElement& root, const juce::String& name)
{
    if (! root.hasAttribute (name))
        return true;

    const auto first = root.getStringAttribute (name).trimStart()[0];
    return juce::String ("1tTyY").containsChar (first) && first != 0;
}

// Decimal digits after optional blanks and a sign, up to the first other character; no
// digits read as 0. Saturates instead of overflowing, which only matters to reject the index.
juce::int64 readCStyleInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    juce::int64 value = 0;

    for (; p.isDigit(); ++p)
        value = juce::jmin (value * 10 + (*p - '0'), (juce::int64) std::numeric_limits<int>::max() + 1);

    return negative ? -value : value;
}

// The framework's memory-block text: the size, a dot, then six bits a character. A size the
// characters cannot fill, or that does not read as a size, is not a valid encoding; decoding
// it as it stands would allocate whatever the text claims.
bool decodeMemoryBlockText (const juce::String& text, juce::MemoryBlock& block)
{
    const auto dot = text.indexOfChar ('.');
    const auto sizeText = text.substring (0, dot).trim();

    if (dot < 0 || sizeText.isEmpty() || ! sizeText.containsOnly ("0123456789") || sizeText.length() > 10)
        return false;

    const auto size = sizeText.getLargeIntValue();
    const auto encoded = text.substring (dot + 1);
    juce::int64 sixBitCharacters = 0;

    for (auto p = encoded.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= '+' && *p <= 'z')
            ++sixBitCharacters;

    if (size > sixBitCharacters * 6 / 8)
        return false;

    return block.fromBase64Encoding (juce::String (size) + "." + encoded);
}

juce::MemoryBlock hostedStateOf (const juce::XmlElement& root)
{
    juce::MemoryBlock state;

    if (auto* hosted = quarn::hosting::firstChildTagged (root, "Hosted"))
        if (! decodeMemoryBlockText (hosted->getAllSubText(), state))
            state.reset();

    return state;
}

juce::File bundleOf (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    // A path saved on another system may not be absolute here; it names nothing we have.
    return juce::File::isAbsolutePath (path) ? juce::File (path)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::StringArray slotIdsOf (const juce::XmlElement& root, juce::StringArray ids)
{
    if (auto* slotsElement = quarn::hosting::firstChildTagged (root, "Slots"))
    {
        for (auto* slot : slotsElement->getChildIterator())
        {
            if (! slot->getTagName().equalsIgnoreCase ("Slot") || ! slot->hasAttribute ("index"))
                continue;

            const auto index = readCStyleInteger (slot->getStringAttribute ("index"));

            if (juce::isPositiveAndBelow (index, (juce::int64) ids.size()))
                ids.set ((int) index, slot->getStringAttribute ("id"));
        }
    }

    return ids;
}
} // namespace

//==============================================================================
void MarrowickProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::unique_ptr<juce::XmlElement> waiting;

    {
        const juce::ScopedLock pendingScope (pendingStateLock);

        if (pendingState != nullptr)
            waiting = std::make_unique<juce::XmlElement> (*pendingState);
    }

    // A host asking before the deferred restore has run gets back what it gave.
    if (waiting != nullptr)
    {
        waiting->setAttribute ("accentHue", quarn::serialiseDouble (accentHue.load()));
        copyXmlToBinary (*waiting, destData);
        return;
    }

    juce::XmlElement root (rootTag);

    {
        // A target is never asked for its state while the message thread replaces it.
        const quarn::hosting::HostThreadLock instanceScope (instanceLock, [this] { return hostedInstance() != nullptr; });

        root.setAttribute ("bundle", savedBundleText());
        root.setAttribute ("auto", buildWatcher.isAutoReloadOn() ? "1" : "0");
        root.setAttribute ("accentHue", quarn::serialiseDouble (accentHue.load()));

        // Copied with replaceAll: the framework's copy assignment hands memcpy a null
        // pointer for an empty block.
        juce::MemoryBlock hostedState;

        if (hostedInstance() != nullptr && instanceScope.mayCallHostedInstance())
            hostedInstance()->getStateInformation (hostedState);
        else if (hostedInstance() != nullptr)
            hostedState.replaceAll (latestHostedState.getData(), latestHostedState.getSize());
        else
            hostedState.replaceAll (pendingHostedState.getData(), pendingHostedState.getSize());

        if (hostedInstance() != nullptr || ! hostedState.isEmpty())
            root.createNewChildElement ("Hosted")->addTextElement (hostedState.toBase64Encoding());

        auto* slotsElement = root.createNewChildElement ("Slots");

        for (int index = 0; index < slotTargetIds.size(); ++index)
        {
            if (slotTargetIds[index].isEmpty())
                continue;

            auto* slot = slotsElement->createNewChildElement ("Slot");
            slot->setAttribute ("index", index);
            slot->setAttribute ("id", slotTargetIds[index]);
        }
    }

    copyXmlToBinary (root, destData);
}

void MarrowickProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto document = quarn::hosting::shallowXmlFromBinary (data, sizeInBytes, deepestChunk);

    if (document == nullptr
        || ! (document->getTagName().equalsIgnoreCase (rootTag) || document->getTagName().equalsIgnoreCase (earlierRootTag)))
        return;

    if (document->hasAttribute ("accentHue"))
    {
        // Not a number leaves the hue as it is: a hue must be a number to colour anything.
        const auto hue = document->getDoubleAttribute ("accentHue");

        if (! std::isnan (hue))
            accentHue = (float) juce::jlimit (0.0, 1.0, hue);
    }

    {
        const juce::ScopedLock pendingScope (pendingStateLock);
        pendingState = std::move (document); // only the latest chunk is applied
        ++pendingStateSerial;
    }

    dispatch->post (quarn::hosting::MessageThreadDispatch::restoreState);

    if (juce::MessageManager::existsAndIsCurrentThread())
        dispatch->runPostedJobsNow();
}

//==============================================================================
void MarrowickProcessor::restorePendingState()
{
    std::unique_ptr<juce::XmlElement> document;
    juce::uint64 serial = 0;

    {
        const juce::ScopedLock pendingScope (pendingStateLock);

        if (pendingState != nullptr)
            document = std::make_unique<juce::XmlElement> (*pendingState);

        serial = pendingStateSerial;
    }

    if (document == nullptr)
    {
        if (hostedInstance() == nullptr && targetBundle == juce::File())
            openRememberedTarget();

        return;
    }

    restoreFrom (*document);

    // Until the chunk has been applied, a save gives it back as the host gave it: the members
    // it fills are on their way from the previous target to the restored one meanwhile.
    const juce::ScopedLock pendingScope (pendingStateLock);

    if (pendingStateSerial == serial) // a newer chunk waits for its own turn
        pendingState.reset();
}

juce::String MarrowickProcessor::savedBundleText() const
{
    // A path that is not absolute was resolved against the working directory, which says
    // nothing about where the project's bundle is: the host's own text is kept until the
    // bundle it names has loaded.
    if (restoredBundleText.isNotEmpty() && bundleOf (restoredBundleText) == targetBundle)
        return restoredBundleText;

    return targetBundle.getFullPathName();
}

void MarrowickProcessor::restoreFrom (const juce::XmlElement& root)
{
    buildWatcher.setAutoReload (readFlag (root, "auto"));
    const auto bundle = bundleOf (root.getStringAttribute ("bundle"));
    auto hostedState = hostedStateOf (root);
    cancelBackgroundLoad(); // the project's target replaces whatever was on its way

    if (hostedInstance() != nullptr)
        releaseInstance (true);

    {
        const juce::ScopedLock instanceScope (instanceLock);
        targetBundle = bundle;
        restoredBundleText = root.getStringAttribute ("bundle");
        pendingHostedState.replaceAll (hostedState.getData(), hostedState.getSize());
        slotTargetIds = slotIdsOf (root, emptySlotIds());
    }

    buildWatcher.forgetBuilds();

    if (bundle != juce::File() && readFlag (root, "loaded"))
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
        slotTargetIds = emptySlotIds();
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
