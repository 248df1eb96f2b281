#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** Parses `text` as an XML document, unless its elements nest deeper than `maximumDepth`.

    The framework's parser recurses once per level of nesting, so a document that is nothing
    but opening tags, a few hundred kilobytes of them, runs it out of stack. Documents we read
    from outside (a bundle's property list, a host's state chunk) are checked first; the check
    errs on the side of counting too deep. Returns null for a document too deep or not
    well-formed. */
std::unique_ptr<juce::XmlElement> parseShallowXml (const juce::String& text, int maximumDepth);

/** Reads the framework's XML chunk container (as AudioProcessor::getXmlFromBinary does), with
    the same depth limit. */
std::unique_ptr<juce::XmlElement> shallowXmlFromBinary (const void* data, int sizeInBytes, int maximumDepth);
} // namespace quarn::hosting
