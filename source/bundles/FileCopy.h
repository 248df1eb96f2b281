#pragma once

#include "CopyCancellation.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <memory>

namespace quarn::hosting
{
/** Copies regular files whole, a chunk at a time through one buffer, in the system's own calls:
    one file per platform (LinuxFileCopy.cpp). A cancellation waits for one chunk at most, and a
    file that keeps growing while it is copied is bounded as BundleWalk bounds what it saw. */
class FileCopy
{
public:
    explicit FileCopy (const CopyCancellation* cancellationToFollow);
    ~FileCopy();

    /** Copies `source` whole to the new file `destination`, with the source's permissions.
        Returns why it could not, naming the file `shownAs`; nothing when it did, or when it
        was cancelled. Nothing of `destination` is left unless it was copied. */
    juce::String copy (const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::filesystem::path& shownAs);

private:
    class Chunks;
    std::unique_ptr<Chunks> chunks;

    JUCE_DECLARE_NON_COPYABLE (FileCopy)
};
} // namespace quarn::hosting
