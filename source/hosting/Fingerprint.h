#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** Identifies a build of `bundle`: a lower-case hexadecimal hash of the paths, sizes and
    modification times of every file below its Contents folder, found as its private copy finds
    them (links the copy follows included; see BundleWalk), or an empty string when the bundle
    is missing or holds no files there. A tree the copy refuses hashes the files met before the
    refusal and then its reason: never empty, so that its load fails saying why rather than
    finding no bundle. Any thread.
*/
juce::String fingerprintOf (const juce::File& bundle);
} // namespace quarn::hosting
