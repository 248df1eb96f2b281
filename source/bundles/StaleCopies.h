#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** How long a private copy is kept before any new instance may delete it. */
constexpr juce::int64 staleCopyAgeMillis = 24 * 60 * 60 * 1000;

/** Deletes the private copies ("*.vst3" folders directly inside `hotreloadFolder`) last
    modified more than 24 hours before `now`. A copy whose time cannot be read counts as old.
    Symbolic links are removed, never followed, so nothing outside the folder is touched.
    Failures are ignored: a copy that cannot be deleted stays.
*/
void removeStaleCopies (const juce::File& hotreloadFolder, juce::Time now);

/** Brings the modification time of the private copy `copy`, which a target still runs from, up
    to `now` once it is an hour old, so that the stale-copy cleanup of another instance never
    takes it. Touches the file system: never on the message thread (the build watch's thread
    calls it). */
void keepCopyFresh (const juce::File& copy, juce::Time now);
} // namespace quarn::hosting
