/*
 * Weighs the seen fingerprint against the loaded and refused ones to reach a verdict. Reports
 * about the bundle move the seen one and its change time, and outcomes of loads set the other two.
 * A load verdict records nothing, so the next look repeats it unless loaded(), refused() or
 * another report comes between.
 */
#include "BuildWatcher.h"

namespace quarn::hosting
{
void BuildWatcher::saw (const juce::String& fingerprint, juce::uint32 changedAt)
{
    seenIsChanging = false;

    if (fingerprint != seenFingerprint)
    {
        seenFingerprint = fingerprint;
        seenChangedAt = changedAt;
    }
}

void BuildWatcher::changing()
{
    seenIsChanging = true;
}

BuildWatcher::Verdict BuildWatcher::look (const juce::String& fingerprint, juce::uint32 now, bool targetRuns)
{
    saw (fingerprint, now);
    return look (now, targetRuns);
}

BuildWatcher::Verdict BuildWatcher::look (juce::uint32 now, bool targetRuns)
{
    // Unsigned subtraction survives the counter's wrap: a change at 4294967000 looked at when now
    // is 704 gives 1000, just settled.
    const auto settled = (juce::uint32) (now - seenChangedAt) >= settleMillis; // modulo 2^32

    if (! isCandidate() || ! settled)
        return Verdict::nothing;

    if (autoReload || ! targetRuns)
        return Verdict::load;

    // The flag is tied to no fingerprint, so a still newer build that settles meanwhile is not
    // announced a second time.
    if (newBuildAvailable)
        return Verdict::nothing;

    newBuildAvailable = true;
    return Verdict::announce;
}

std::optional<juce::uint32> BuildWatcher::settlesAt() const
{
    if (! isCandidate() || (newBuildAvailable && ! autoReload))
        return {};

    return seenChangedAt + settleMillis; // modulo 2^32
}

bool BuildWatcher::isCandidate() const
{
    return ! seenIsChanging && seenFingerprint.isNotEmpty() && seenFingerprint != loadedFingerprint
        && seenFingerprint != refusedFingerprint;
}

void BuildWatcher::tryingBuild (const juce::String& fingerprint)
{
    seenFingerprint = fingerprint;
}

void BuildWatcher::buildChangedAt (const juce::String& fingerprint, juce::uint32 now)
{
    // The watch saw this change already, and when it happened.
    if (fingerprint == seenFingerprint && ! seenIsChanging)
        return;

    seenFingerprint = fingerprint;
    seenChangedAt = now;
}

void BuildWatcher::loaded (const juce::String& fingerprint)
{
    // Moving the seen build along with the loaded one keeps isCandidate() false until a different
    // fingerprint is seen.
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
    // With no build counted as running, a bundle put back to the one that ran before is a
    // candidate again, unless that is the one refused.
    loadedFingerprint = {};
}

void BuildWatcher::forgetBuilds()
{
    seenIsChanging = false;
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
