#pragma once

#include <juce_core/juce_core.h>

namespace testkit
{
/** Records the file-system calls this thread makes on paths below a folder, while it lives:
    the C library's own functions (stat, lstat, statx, open, opendir, readlink, realpath,
    access and the like) are replaced, for the whole test program, by ones that note such a
    call and go on to the library's. So it sees every call, whoever makes it: our code, the
    framework's, the standard library's.

    One at a time; made and read on the thread it watches.
*/
class FileSystemCalls
{
public:
    explicit FileSystemCalls (const juce::File& folder);
    ~FileSystemCalls();

    /** Each call so far, as "function path". */
    juce::StringArray getCalls() const;

    /** How many of them were `function`. */
    int count (const char* function) const;

    JUCE_DECLARE_NON_COPYABLE (FileSystemCalls)
};
} // namespace testkit
