#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** The name of a private copy of `bundle` made at `millis` (ms since 1970): the bundle's name,
    a space, the time and ".vst3". */
juce::String privateCopyName (const juce::File& bundle, juce::int64 millis);

/** Copies `bundle` into a new folder of `hotreloadFolder` named as privateCopyName() for the
    current time. A name already taken, by a copy made in the same millisecond, moves on to
    the next millisecond. The binary inside is renamed after the copy, since the framework's
    hosting looks for Contents/<machine>-linux/<bundle folder name>.so. The copy's
    modification time is the time of copying.

    Returns the copy, or an empty file when the bundle could not be copied faithfully; then
    nothing of the attempt is left behind. */
juce::File makePrivateCopy (const juce::File& bundle, const juce::File& hotreloadFolder);

/** Copies everything inside the folder `source` into the existing folder `destination`,
    keeping permissions. Symbolic links that stay inside `source` are copied as links. Any other
    link, absolute or leading out, is followed, and the file or folder it names is copied in its
    place, as the framework's own folder copy does: a bundle whose binary links to the build
    output then copies that output. A broken link, a link to a folder the copy is inside of (a
    loop) or to one holding the bundle, or anything that is neither a file, a folder nor a
    link, fails the copy. Returns whether everything was copied. */
bool copyBundleContents (const juce::File& source, const juce::File& destination);
} // namespace quarn::hosting
