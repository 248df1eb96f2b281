#include "StateChunk.h"

#include "SerialiseDouble.h"
#include "ShallowXml.h"

namespace quarn::hosting
{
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

    if (auto* hosted = firstChildTagged (root, "Hosted"))
        if (! decodeMemoryBlockText (hosted->getAllSubText(), state))
            state.reset();

    return state;
}

juce::StringArray slotIdsOf (const juce::XmlElement& root, juce::StringArray ids)
{
    if (auto* slotsElement = firstChildTagged (root, "Slots"))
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

std::unique_ptr<juce::XmlElement> StateChunk::parse (const void* data, int sizeInBytes)
{
    auto document = shallowXmlFromBinary (data, sizeInBytes, deepestChunk);

    if (document == nullptr
        || ! (document->getTagName().equalsIgnoreCase (rootTag) || document->getTagName().equalsIgnoreCase (earlierRootTag)))
        return {};

    return document;
}

StateChunk StateChunk::read (const juce::XmlElement& root, int numSlots)
{
    StateChunk chunk;
    chunk.bundle = root.getStringAttribute ("bundle");
    chunk.autoReload = readFlag (root, "auto");
    chunk.isolate = root.hasAttribute ("isolate") && readFlag (root, "isolate"); // projects from before it run in the host
    chunk.loaded = readFlag (root, "loaded");
    chunk.accentHue = accentHueOf (root);
    chunk.hostedState = hostedStateOf (root);
    chunk.hasHostedState = ! chunk.hostedState.isEmpty();

    for (int i = 0; i < numSlots; ++i)
        chunk.slotIds.add ({});

    chunk.slotIds = slotIdsOf (root, chunk.slotIds);
    return chunk;
}

std::optional<double> StateChunk::accentHueOf (const juce::XmlElement& root)
{
    if (! root.hasAttribute ("accentHue"))
        return {};

    // Not a number leaves the hue as it is: a hue must be a number to colour anything.
    const auto hue = root.getDoubleAttribute ("accentHue");

    if (std::isnan (hue))
        return {};

    return juce::jlimit (0.0, 1.0, hue);
}

void StateChunk::setAccentHue (juce::XmlElement& root, double hue)
{
    root.setAttribute ("accentHue", serialiseDouble (hue));
}

juce::File StateChunk::bundleFile (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    return juce::File::isAbsolutePath (path) ? juce::File (path)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::XmlElement StateChunk::toXml() const
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("bundle", bundle);
    root.setAttribute ("auto", autoReload ? "1" : "0");
    root.setAttribute ("isolate", isolate ? "1" : "0");

    if (accentHue.has_value())
        setAccentHue (root, *accentHue);

    if (hasHostedState)
        root.createNewChildElement ("Hosted")->addTextElement (hostedState.toBase64Encoding());

    auto* slotsElement = root.createNewChildElement ("Slots");

    for (int index = 0; index < slotIds.size(); ++index)
    {
        if (slotIds[index].isEmpty())
            continue;

        auto* slot = slotsElement->createNewChildElement ("Slot");
        slot->setAttribute ("index", index);
        slot->setAttribute ("id", slotIds[index]);
    }

    return root;
}
} // namespace quarn::hosting
