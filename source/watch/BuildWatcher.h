#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace quarn::hosting
{
/** Decides, from the fingerprints of the target's bundle, when a new build has landed: a build
    is taken once its fingerprint has held still for `settleMillis`, unless it is the one
    running or the one that last failed. It remembers which build runs and which failed, and
    whether a build waits for RELOAD because auto reload is off.

    Plain logic with no clock and no file access of its own: the caller tells it what the
    bundle's watch saw and when (saw(), changing()), and looks at the millisecond counter's
    `now`; settlesAt() says when a look would next find something to do.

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

    /** The bundle's fingerprint is `fingerprint` (empty: no bundle), and has been since the
        change at millisecond counter `changedAt`: when it differs from the one seen before,
        the wait for it to hold still starts there. The same fingerprint again leaves the wait
        as it is. Ends changing(). */
    void saw (const juce::String& fingerprint, juce::uint32 changedAt);

    /** The bundle changed and its new fingerprint is not known yet: nothing is taken until
        saw() says what it is. */
    void changing();

    /** One look at the builds seen, at millisecond counter `now`; `targetRuns` says whether an
        instance runs. */
    Verdict look (juce::uint32 now, bool targetRuns);

    /** saw() the bundle's fingerprint at `now`, then look() at it. */
    Verdict look (const juce::String& fingerprint, juce::uint32 now, bool targetRuns);

    /** The millisecond counter at which the build seen holds still long enough to be taken or
        announced; nothing when no look will find anything to do until something changes (no
        build, the one running or refused, one announced already, or one still changing). */
    std::optional<juce::uint32> settlesAt() const;

    /** A load of a new target tries the build with `fingerprint`. */
    void tryingBuild (const juce::String& fingerprint);

    /** The build changed while it was copied: it is taken once it has held still from `now`,
        or from when saw() last said it changed, if that was to `fingerprint` already. */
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
    /** Whether the build seen is one a look may take, once it has held still. */
    bool isCandidate() const;

    juce::String seenFingerprint, loadedFingerprint, refusedFingerprint;
    juce::uint32 seenChangedAt = 0;
    bool seenIsChanging = false;
    bool newBuildAvailable = false;
    std::atomic<bool> autoReload { true };
};
} // namespace quarn::hosting
