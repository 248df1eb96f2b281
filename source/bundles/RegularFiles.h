#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quarn::hosting
{
// In the system's own calls: one file per platform (LinuxRegularFiles.cpp).

/** The bytes of `file` when it is a regular file (or a link to one) of at most `largestSize`
    bytes; nothing for anything else. Files we read from folders others write to (a bundle's
    property list, the records of loads) may be a named pipe, whose opening waits for a writer,
    or a device that never ends: those are never waited on nor read. Any thread. */
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 largestSize);

/** What writeNewFile() did. */
enum class NewFile
{
    written,
    nameTaken, // something of that name is there already
    failed
};

/** Creates `file`, which must not exist yet in any form (a link included), and writes `text`
    into it as UTF-8: two writers that pick the same name never share the file. A file that
    could not be written whole is removed again. Any thread. */
NewFile writeNewFile (const juce::File& file, const juce::String& text);
} // namespace quarn::hosting
