/*
 * Compares the bundle's latest fingerprint with the build that runs and the one that failed, and
 * turns that into a verdict. The host's tick polls look(); how a load went comes back through
 * loaded(), refused() or targetFailed(), which steer what later looks answer.
 */
#include "BuildWatcher.h"

namespace quarn::hosting
{
BuildWatcher::Verdict BuildWatcher::look (const juce::String& fingerprint, juce::uint32 now, bool targetRuns)
{
    if (fingerprint != seenFingerprint)
    {
        seenFingerprint = fingerprint;
        seenChangedAt = now;
        return Verdict::nothing;
    }

    // Unsigned subtraction survives the counter's wrap: a change seen at 4294967000 and looked at
    // again at 704 gives 1000, which counts as settled.
    const auto settled = (juce::uint32) (now - seenChangedAt) >= settleMillis; // modulo 2^32

    if (fingerprint.isEmpty() || fingerprint == loadedFingerprint || fingerprint == refusedFingerprint || ! settled)
        return Verdict::nothing;

    if (autoReload || ! targetRuns)
        return Verdict::load;

    if (newBuildAvailable)
        return Verdict::nothing;

    // Latched so that a waiting build is announced once, not on every look.
    newBuildAvailable = true;
    return Verdict::announce;
}

void BuildWatcher::tryingBuild (const juce::String& fingerprint)
{
    seenFingerprint = fingerprint;
}

void BuildWatcher::buildChangedAt (const juce::String& fingerprint, juce::uint32 now)
{
    seenFingerprint = fingerprint;
    seenChangedAt = now;
}

void BuildWatcher::loaded (const juce::String& fingerprint)
{
    seenFingerprint = fingerprint;
    loadedFingerprint = fingerprint;
    refusedFingerprint = {};
    newBuildAvailable = false;
}

void BuildWatcher::refused (const juce::String& fingerprint)
{
    refusedFingerprint = fingerprint;
}

void BuildWatcher::targetFailed (const juce::String& failedBuild)
{
    refusedFingerprint = failedBuild;
    // Nothing runs now, so no build may be skipped as the running one.
    loadedFingerprint = {};
}

void BuildWatcher::forgetBuilds()
{
    seenFingerprint = {};
    loadedFingerprint = {};
    refusedFingerprint = {};
    newBuildAvailable = false;
}

BuildWatcher::Builds BuildWatcher::getBuilds() const
{
    return { seenFingerprint, loadedFingerprint, refusedFingerprint, newBuildAvailable };
}
} // namespace quarn::hosting
