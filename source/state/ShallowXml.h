#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** Parses `numBytes` of UTF-8 text as an XML document, unless it is not valid UTF-8 or its
    elements nest deeper than `maximumDepth`.

    The framework's parser reads past the end of text that stops in the middle of a UTF-8
    sequence, recurses once per level of nesting (a few hundred kilobytes of opening tags run
    it out of stack), and loops forever on a processing instruction between two runs of text
    inside an element. Documents we read from outside (a bundle's property list, a host's
    state chunk) go through here; the depth check errs on the side of counting too deep.
    Returns null for a document that is invalid, too deep, has a processing instruction
    inside an element, or is not well-formed. */
std::unique_ptr<juce::XmlElement> parseShallowXml (const void* utf8, size_t numBytes, int maximumDepth);

/** Reads the framework's XML chunk container (as AudioProcessor::getXmlFromBinary does), with
    the same depth limit. */
std::unique_ptr<juce::XmlElement> shallowXmlFromBinary (const void* data, int sizeInBytes, int maximumDepth);
/** The first child element of `parent` whose tag is `tag`, ignoring case, or null. */
juce::XmlElement* firstChildTagged (const juce::XmlElement& parent, const juce::String& tag);
} // namespace quarn::hosting
