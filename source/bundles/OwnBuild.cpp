#include "OwnBuild.h"

#include "RegularFiles.h"
#include "state/ShallowXml.h"

namespace quarn::hosting
{
namespace
{
    const juce::String ownIdentifierPrefix ("com.quarnostrel.marrowick");

    // A bundle's property list is a few kilobytes and a few levels deep. Anything far larger
    // is not one of ours and not worth reading on the message thread.
    constexpr juce::int64 largestPropertyList = 1024 * 1024;
    constexpr int deepestPropertyList = 64;

    bool dictionaryHasOwnIdentifier (const juce::XmlElement& dictionary)
    {
        for (auto* element = dictionary.getFirstChildElement(); element != nullptr; element = element->getNextElement())
        {
            if (! element->getTagName().equalsIgnoreCase ("key")
                || element->getAllSubText().trim() != "CFBundleIdentifier")
                continue;

            auto* value = element->getNextElement();

            if (value != nullptr
                && value->getTagName().equalsIgnoreCase ("string")
                && value->getAllSubText().trim().startsWithIgnoreCase (ownIdentifierPrefix))
                return true;
        }

        return false;
    }
} // namespace

bool isOwnBuild (const juce::File& bundle)
{
    const auto bytes = readRegularFile (bundle.getChildFile ("Contents/Info.plist"), largestPropertyList);

    if (! bytes.has_value())
        return false;

    const auto document = parseShallowXml (bytes->getData(), bytes->getSize(), deepestPropertyList);

    if (document == nullptr)
        return false;

    const auto* dictionary = firstChildTagged (*document, "dict");
    return dictionary != nullptr && dictionaryHasOwnIdentifier (*dictionary);
}
} // namespace quarn::hosting
