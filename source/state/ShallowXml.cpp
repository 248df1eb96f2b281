#include "ShallowXml.h"

namespace quarn::hosting
{
namespace
{
    // True for text the framework's parser would choke on: nesting deeper than maximumDepth,
    // or a processing instruction inside an element, where text followed by "<?x?>y" sends the
    // parser round in circles forever.
    // Counts every start tag that is not closed by "/>" as one level deeper and every end tag
    // as one level up. Quoted attribute values are skipped, so a ">" in one does not end its
    // tag; markup inside comments and sections is counted as well, which only overestimates.
    bool troublesTheParser (const juce::String& text, int maximumDepth)
    {
        int depth = 0;
        bool inStartTag = false;
        juce::juce_wchar quote = 0, previous = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); previous = p.getAndAdvance())
        {
            const auto c = *p;

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;

                continue;
            }

            if (inStartTag)
            {
                if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    inStartTag = false;

                    if (previous == '/')
                        --depth;
                }

                continue;
            }

            if (c != '<')
                continue;

            const auto next = *(p + 1);

            if (next == '?' && depth > 0)
                return true;

            if (next == '/')
            {
                --depth;
            }
            else if (next != '!' && next != '?')
            {
                inStartTag = true;

                if (++depth > maximumDepth)
                    return true;
            }
        }

        return false;
    }

    constexpr int chunkMagic = 0x21324356; // the framework's XML chunk container
} // namespace

std::unique_ptr<juce::XmlElement> parseShallowXml (const void* utf8, size_t numBytes, int maximumDepth)
{
    const auto* bytes = static_cast<const char*> (utf8);

    if (bytes == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes))
        return {};

    const auto text = juce::String::fromUTF8 (bytes, (int) numBytes);

    if (troublesTheParser (text, maximumDepth))
        return {};

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> shallowXmlFromBinary (const void* data, int sizeInBytes, int maximumDepth)
{
    if (data == nullptr || sizeInBytes <= 8 || (int) juce::ByteOrder::littleEndianInt (data) != chunkMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return parseShallowXml (static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length), maximumDepth);
}
juce::XmlElement* firstChildTagged (const juce::XmlElement& parent, const juce::String& tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}
} // namespace quarn::hosting
