#pragma once

#include "bundles/CopyCancellation.h"
#include "FileSystemWatch.h"
#include "MillisecondClock.h"
#include "threads/ThreadSafety.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quarn::hosting
{
/** Watches the target's bundle on a thread of its own, so that the message thread never
    touches the file system to know of a new build: it only takes what the watch observed
    (latest()), told by `whenObserved` that there is something new.

    The thread sleeps until the system says that something changed where the bundle's
    fingerprint looks (FileSystemWatch: every folder it walks, folders that appear later, the
    bundle in its folder, and where each link out of the bundle leads), stamps the moment,
    waits until the changes have paused for quietMillis, and walks the fingerprint again,
    watching each folder before it lists it. Where the system sends nothing for some part of
    that, the thread walks every pollMillis as well, as the watcher always used to (see
    Observation::polling).

    It also keeps the running private copy's time fresh (keepCopyFresh()): whenever the copy's
    folder changes, and once an hour.

    Threads: the constructor, follow() and the destructor are the message thread's (the
    destructor may be a host thread's); latest() and getClock() any thread's. `lock` guards
    what the two sides share: what to follow, the observation and nothing else.
*/
class BundleWatch
{
public:
    /** What the watch knows of the bundle it follows. */
    struct Observation
    {
        juce::File bundle;          ///< the bundle followed; empty: none
        juce::String fingerprint;   ///< its fingerprint (see fingerprintOf()), once `walked`
        juce::uint32 changedAt = 0; ///< the clock at its last change seen, or when the watch began
        bool walked = false;        ///< a walk has given `fingerprint`
        bool changing = false;      ///< it changed since the walk that gave `fingerprint`, and is walked again once the changes pause
        bool polling = false;       ///< it is also walked every pollMillis: part of it sends no events
        juce::uint32 sequence = 0;  ///< grows with every new observation
    };

    static constexpr int pollMillis = 500;
    static constexpr int quietMillis = 50;

    /** Starts the thread, watching with `system` (FileSystemWatch::create(), or a test's
        stand-in). `whenObserved` is called on the watch's thread after each new observation,
        never while anything of the watch's is locked. */
    BundleWatch (std::unique_ptr<FileSystemWatch> system, std::function<void()> whenObserved);

    /** Stops the thread: at once while it waits, within one entry while it walks. */
    ~BundleWatch();

    /** Follows `bundle` (empty: none) and keeps `runningCopy` (empty: none) fresh from now
        on; the same as before changes nothing. Returns at once. */
    void follow (const juce::File& bundle, const juce::File& runningCopy);

    /** The newest observation. */
    Observation latest() const;

    /** How many times the bundles followed have been walked, polls included. */
    int getWalks() const noexcept { return walks.load(); }

    /** What the watch stamps changes with, and what its owner looks at the builds by. */
    const MillisecondClock& getClock() const noexcept { return *clock.load(); }

    /** Stamps with `clockToUse` from now on: for tests that move time themselves. It must
        outlive the watch. */
    void useClock (const MillisecondClock& clockToUse) noexcept { clock = &clockToUse; }

private:
    /** The entries of one watched folder that matter: an empty name stands for every one. */
    using Interests = std::map<int, std::vector<std::string>>;
    class Places;

    void run();
    void takeWhatToFollow();
    void startFollowing (const juce::File& newBundle);
    void startKeepingFresh (const juce::File& newCopy);
    int millisUntilNextWork() const;
    void handle (const FileSystemWatch::Events& events);
    void changed();
    void doDueWork();
    void walk (juce::uint32 changedAt, bool publishOnlyIfDifferent, bool endsAStorm);
    bool isPolling() const noexcept;
    void publish (const std::function<void (Observation&)>& change);
    void unwatchUnused (const Interests& before);
    void keepCopyFresh();

    std::unique_ptr<FileSystemWatch> system;
    const std::function<void()> whenObserved;
    std::atomic<const MillisecondClock*> clock { &MillisecondClock::system() };
    const bool forcedToPoll; ///< MARROWICK_BUILD_WATCH=poll: the bundle is walked every pollMillis, watched nowhere

    quarn::Mutex lock;
    juce::File bundleToFollow QUARN_GUARDED_BY (lock);
    juce::File copyToKeepFresh QUARN_GUARDED_BY (lock);
    Observation observation QUARN_GUARDED_BY (lock);

    // The watch's thread alone. The moments to act at are juce::Time::getMillisecondCounter()'s.
    juce::File bundle, copy;
    Interests bundleInterests, copyInterests;
    juce::String lastFingerprint;
    juce::uint32 lastChange = 0;
    bool walkDue = false, changingPublished = false, publishedPolling = false;
    juce::uint32 walkAt = 0, pollAt = 0, freshenAt = 0;
    bool partSendsNothing = false;
    bool recoveringFromOverflow = false, overflowedSincePoll = false;

    std::atomic<int> walks { 0 };
    CopyCancellation stopping;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BundleWatch)
};
} // namespace quarn::hosting
