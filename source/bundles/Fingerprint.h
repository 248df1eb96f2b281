#pragma once

#include "CopyCancellation.h"

#include <juce_core/juce_core.h>

#include <string>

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

/** Told by walkFingerprint(), as it walks, of every place whose change would change the
    fingerprint, each before anything is read from it: a watch set up there as it is told
    misses nothing the walk could have seen. Called on the walking thread. */
class FingerprintPlaces
{
public:
    virtual ~FingerprintPlaces() = default;

    /** What the folder at `path` lists counts: it is about to be listed. */
    virtual void folder (const std::string& path) = 0;

    /** The entry `name` of the folder at `folder` counts, whatever it is, or comes to be: the
        bundle in its folder, Contents in the bundle, what a link out of the bundle leads to. */
    virtual void entry (const std::string& folder, const std::string& name) = 0;
};

/** A fingerprint, with how its walk went. */
struct Fingerprinted
{
    juce::String fingerprint;
    bool cancelled = false; ///< `cancellation` stopped it: the fingerprint means nothing
};

/** fingerprintOf(), telling `places` where it looks, and which `cancellation` (none: nothing)
    stops between entries. */
Fingerprinted walkFingerprint (const juce::File& bundle, FingerprintPlaces& places, const CopyCancellation* cancellation);
} // namespace quarn::hosting
