#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quarn::hosting
{
/** Decides, from the fingerprints of the target's bundle, when a new build has landed: a build
    is taken once its fingerprint has held still for `settleMillis`, unless it is the one
    running or the one that last failed. It remembers which build runs and which failed, and
    whether a build waits for RELOAD because auto reload is off.

    Plain logic with no clock and no file access of its own: the caller fingerprints the bundle
    and gives the millisecond counter.

    Threads: message thread, except the auto reload flag, which a host thread reads while
    saving.
*/
class BuildWatcher
{
public:
    static constexpr juce::uint32 settleMillis = 1000;

    /** What look() asks of its caller. */
    enum class Verdict
    {
        nothing,
        load,    ///< load the build the bundle holds now
        announce ///< tell the user that a new build waits for RELOAD
    };

    /** The builds as the watcher knows them; fingerprints, empty for none. */
    struct Builds
    {
        juce::String seen;    ///< the bundle's fingerprint when last looked at
        juce::String loaded;  ///< the build that runs
        juce::String refused; ///< the build that failed, not to be loaded again by itself
        bool newBuildAvailable = false;
    };

    /** One look at the bundle, whose fingerprint is now `fingerprint` (empty: no bundle), at
        millisecond counter `now`; `targetRuns` says whether an instance runs. */
    Verdict look (const juce::String& fingerprint, juce::uint32 now, bool targetRuns);

    /** A load of a new target tries the build with `fingerprint`. */
    void tryingBuild (const juce::String& fingerprint);

    /** The build changed while it was copied: it is taken once it has held still from `now`. */
    void buildChangedAt (const juce::String& fingerprint, juce::uint32 now);

    /** The build with `fingerprint` runs. */
    void loaded (const juce::String& fingerprint);

    /** The build with `fingerprint` (empty: none) failed while the running target, if any, runs
        on; a newer build seen meanwhile is still taken. */
    void refused (const juce::String& fingerprint);

    /** The running target ended because the build with `failedBuild` (empty: none) failed. */
    void targetFailed (const juce::String& failedBuild);

    /** The running target ended: no build waits for RELOAD any more. */
    void targetEnded() noexcept { newBuildAvailable = false; }

    /** The target changed or went: every build is new again. */
    void forgetBuilds();

    Builds getBuilds() const;
    const juce::String& getLoadedFingerprint() const noexcept { return loadedFingerprint; }

    bool isAutoReloadOn() const noexcept { return autoReload.load(); }
    void setAutoReload (bool shouldReload) noexcept { autoReload = shouldReload; }

private:
    juce::String seenFingerprint, loadedFingerprint, refusedFingerprint;
    juce::uint32 seenChangedAt = 0;
    bool newBuildAvailable = false;
    std::atomic<bool> autoReload { true };
};
} // namespace quarn::hosting
