#pragma once

#include "CopyCancellation.h"

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** How a copy ended. */
struct CopyResult
{
    juce::File copy;        ///< what was made; empty when nothing was

    /** Why nothing was made, in words for the target's developer: the system's error and the
        file it came from, or what the copy refused, with files named by their path inside the
        bundle (for example "Contents/x86_64-linux/Foo.so: No space left on device"). Empty
        when a copy was made or cancelled. */
    juce::String failure;

    bool cancelled = false; ///< a CopyCancellation ended it; nothing went wrong
};

/** The name of a private copy of `bundle` made at `millis` (ms since 1970): the bundle's name,
    a space, the time and ".vst3". */
juce::String privateCopyName (const juce::File& bundle, juce::int64 millis);

/** Copies `bundle` into a new folder of `hotreloadFolder` named as privateCopyName() for the
    current time. A name already taken, by a copy made in the same millisecond, moves on to
    the next millisecond. The binary inside is renamed after the copy, since the framework's
    hosting looks for Contents/<machine>-linux/<bundle folder name>.so. The copy's
    modification time is the time of copying. It copies as copyBundleContents() does, with
    `hotreloadFolder` as the folder no followed link may lead to a folder holding: the reason
    then says that it holds Marrowick's own data folder.

    Returns the copy, or no copy and why when the bundle could not be copied faithfully, or no
    copy when `cancellation` (none: the copy runs to its end) stopped it; then nothing of the
    attempt is left behind. Any thread. */
CopyResult makePrivateCopy (const juce::File& bundle, const juce::File& hotreloadFolder,
                            const CopyCancellation* cancellation = nullptr);

/** Copies everything inside the folder `source` into the existing folder `destination`,
    keeping permissions, as BundleWalk walks it. Symbolic links that stay inside `source` are
    copied as links. Any other link, absolute or leading out, is followed, and the file or
    folder it names is copied in its place, as the framework's own folder copy does: a bundle
    whose binary links to the build output then copies that output. A broken link, a link to a
    folder the copy is inside of (a loop), to one holding the bundle or to one holding
    `destination`, a tree larger than BundleWalk's bounds, or anything that is neither a file,
    a folder nor a link, fails the copy. Returns `destination` as the copy when everything was
    copied, or why not; what was copied of a copy that failed or was cancelled is left for the
    caller to delete. */
CopyResult copyBundleContents (const juce::File& source, const juce::File& destination,
                               const CopyCancellation* cancellation = nullptr);

/** Copies the regular file `source` to `destination`, which must not exist yet, in chunks
    (see CopyCancellation), and gives it the source's permissions. The source is opened
    without waiting and refused unless what was opened is a regular file, so that a file
    swapped for a named pipe after it was looked at fails the copy instead of blocking it for
    ever. A copy that fails or is cancelled deletes what it wrote; its reason names the source
    by its full path. */
CopyResult copyRegularFile (const juce::File& source, const juce::File& destination,
                            const CopyCancellation* cancellation = nullptr);
} // namespace quarn::hosting
