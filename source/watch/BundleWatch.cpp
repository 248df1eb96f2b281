#include "BundleWatch.h"

#include "bundles/Fingerprint.h"
#include "bundles/StaleCopies.h"

#include <algorithm>
#include <filesystem>

// The watch walks every pollMillis, on top of the events, wherever events cannot be trusted to
// tell of every change: a part of the bundle on a file system whose changes from elsewhere send
// nothing (a network mount), a folder the system refuses to watch (its limit of watches or of
// watching instances reached, or any other reason), or events the system dropped (its queue
// overflowed), until a poll finds the bundle as the one before did. Observation::polling says
// so, and getWalks() counts every walk. A walk that stops short, where the copy would refuse to
// go, needs no poll: the fingerprint covers no more than it walked, and all of that is watched.

namespace quarn::hosting
{
namespace
{
    namespace fs = std::filesystem;

    constexpr int freshenMillis = 60 * 60 * 1000;

    juce::uint32 counterNow() { return juce::Time::getMillisecondCounter(); }

    /** Whether `now` is at or after `moment`, modulo 2^32. */
    bool reached (juce::uint32 now, juce::uint32 moment) { return (juce::int32) (now - moment) >= 0; }

    int millisFrom (juce::uint32 now, juce::uint32 moment) { return juce::jmax (0, (int) (juce::int32) (moment - now)); }
} // namespace

//==============================================================================
/** Watches each place the fingerprint's walk tells of, before the walk reads it, and keeps
    which entries of which watched folder matter. */
class BundleWatch::Places final : public FingerprintPlaces
{
public:
    Places (FileSystemWatch& systemToUse, bool watchNowhere) : system (systemToUse), nowhere (watchNowhere) {}

    void folder (const std::string& path) override { watch (path, {}); }
    void entry (const std::string& folder, const std::string& name) override { watch (folder, name); }

    Interests interests;
    bool partSendsNothing = false;

private:
    void watch (std::string folder, std::string name)
    {
        using Outcome = FileSystemWatch::Added::Outcome;

        if (nowhere)
        {
            partSendsNothing = true;
            return;
        }

        for (;;)
        {
            const auto added = system.watchFolder (folder);

            if (added.outcome == Outcome::watched)
            {
                auto& names = interests[added.id];

                if (std::find (names.begin(), names.end(), name) == names.end())
                    names.push_back (name);

                partSendsNothing = partSendsNothing || ! added.sendsEvents;
                return;
            }

            if (added.outcome != Outcome::missing)
            {
                partSendsNothing = true;
                return;
            }

            // Not there, or not yet: the nearest folder that is, for the entry on the way.
            const fs::path missing (folder);
            const auto parent = missing.parent_path();

            if (parent.empty() || parent == missing)
                return;

            name = missing.filename().native();
            folder = parent.native();
        }
    }

    FileSystemWatch& system;
    const bool nowhere;
};

namespace
{
    bool concerns (const std::map<int, std::vector<std::string>>& interests, const FileSystemWatch::Event& event)
    {
        const auto found = interests.find (event.folder);

        if (found == interests.end())
            return false;

        if (event.folderGone)
            return true;

        // The folder's own details count for nothing; what it holds does.
        if (event.name.empty())
            return false;

        return std::any_of (found->second.begin(), found->second.end(),
                            [&] (const std::string& name) { return name.empty() || name == event.name; });
    }
} // namespace

//==============================================================================
BundleWatch::BundleWatch (std::unique_ptr<FileSystemWatch> systemToUse, std::function<void()> whenObservedToCall)
    : system (std::move (systemToUse)),
      whenObserved (std::move (whenObservedToCall)),
      forcedToPoll (juce::SystemStats::getEnvironmentVariable ("MARROWICK_BUILD_WATCH", {}) == "poll"),
      thread ([this] { run(); })
{
    const quarn::ScopedLock scope (lock);
    observation.walked = true; // no bundle yet: nothing to walk, and nothing to find
}

BundleWatch::~BundleWatch()
{
    stopping.cancel();
    system->wake();
    thread.join();
}

void BundleWatch::follow (const juce::File& bundleToWatch, const juce::File& runningCopy)
{
    {
        const quarn::ScopedLock scope (lock);

        if (bundleToWatch == bundleToFollow && runningCopy == copyToKeepFresh)
            return;

        bundleToFollow = bundleToWatch;
        copyToKeepFresh = runningCopy;
    }

    system->wake();
}

BundleWatch::Observation BundleWatch::latest() const
{
    const quarn::ScopedLock scope (lock);
    return observation;
}

//==============================================================================
void BundleWatch::run()
{
    while (! stopping.isCancelled())
    {
        takeWhatToFollow();
        doDueWork();

        if (stopping.isCancelled())
            return;

        handle (system->wait (millisUntilNextWork()));
    }
}

void BundleWatch::takeWhatToFollow()
{
    juce::File wantedBundle, wantedCopy;

    {
        const quarn::ScopedLock scope (lock);
        wantedBundle = bundleToFollow;
        wantedCopy = copyToKeepFresh;
    }

    if (wantedCopy != copy)
        startKeepingFresh (wantedCopy);

    if (wantedBundle != bundle)
        startFollowing (wantedBundle);
}

void BundleWatch::startFollowing (const juce::File& newBundle)
{
    bundle = newBundle;
    walkDue = changingPublished = publishedPolling = false;
    partSendsNothing = recoveringFromOverflow = overflowedSincePoll = false;
    lastFingerprint = {};

    if (bundle != juce::File())
    {
        walk (clock.load()->now(), false, false);
        return;
    }

    const auto before = std::exchange (bundleInterests, {});
    unwatchUnused (before);
    publish ([] (Observation& seen) { seen.fingerprint = {}; seen.walked = true; seen.changing = seen.polling = false; });
}

void BundleWatch::startKeepingFresh (const juce::File& newCopy)
{
    copy = newCopy;
    Places places (*system, false);

    // Its own folder's details are what the stale-copy cleanup reads: the copy in its folder.
    if (copy != juce::File())
        places.entry (copy.getParentDirectory().getFullPathName().toStdString(), copy.getFileName().toStdString());

    const auto before = std::exchange (copyInterests, std::move (places.interests));
    unwatchUnused (before);
    keepCopyFresh();
}

int BundleWatch::millisUntilNextWork() const
{
    const auto now = counterNow();
    auto millis = -1;

    const auto atTheLatest = [&] (juce::uint32 moment)
    {
        const auto until = millisFrom (now, moment);
        millis = millis < 0 ? until : juce::jmin (millis, until);
    };

    if (walkDue)
        atTheLatest (walkAt);

    if (isPolling())
        atTheLatest (pollAt);

    if (copy != juce::File())
        atTheLatest (freshenAt);

    return millis;
}

void BundleWatch::handle (const FileSystemWatch::Events& events)
{
    auto bundleChanged = events.overflowed;
    auto copyChanged = events.overflowed;

    for (const auto& event : events.events)
    {
        bundleChanged = bundleChanged || concerns (bundleInterests, event);
        copyChanged = copyChanged || concerns (copyInterests, event);
    }

    if (events.overflowed && ! isPolling())
        pollAt = counterNow() + pollMillis;

    recoveringFromOverflow = recoveringFromOverflow || events.overflowed;
    overflowedSincePoll = overflowedSincePoll || events.overflowed;

    if (copyChanged)
        keepCopyFresh();

    if (bundleChanged && bundle != juce::File())
        changed();
}

void BundleWatch::changed()
{
    lastChange = clock.load()->now();
    walkDue = true;
    walkAt = counterNow() + quietMillis;

    // The owner holds off from the moment it changes, not from when the walk says to what.
    if (! changingPublished)
    {
        changingPublished = true;
        publish ([this] (Observation& seen) { seen.changing = true; seen.changedAt = lastChange; });
    }
}

void BundleWatch::doDueWork()
{
    const auto now = counterNow();

    if (walkDue && reached (now, walkAt))
    {
        walkDue = false;
        walk (lastChange, false, false);
    }

    if (isPolling() && reached (counterNow(), pollAt))
    {
        pollAt = counterNow() + pollMillis;
        const auto overflowed = std::exchange (overflowedSincePoll, false);
        walk (clock.load()->now(), true, ! overflowed);
    }

    if (copy != juce::File() && reached (counterNow(), freshenAt))
        keepCopyFresh();
}

void BundleWatch::walk (juce::uint32 changedAt, bool publishOnlyIfDifferent, bool endsAStorm)
{
    const auto wasPolling = isPolling();
    Places places (*system, forcedToPoll);
    const auto walked = walkFingerprint (bundle, places, &stopping);

    if (walked.cancelled)
        return;

    ++walks;
    const auto before = std::exchange (bundleInterests, std::move (places.interests));
    unwatchUnused (before);
    partSendsNothing = places.partSendsNothing;

    // What changed while it walked makes what it found out of date: it walks again once that
    // pauses, and says nothing of this walk.
    handle (system->wait (0));

    if (walkDue)
        return;

    const auto different = walked.fingerprint != lastFingerprint;
    lastFingerprint = walked.fingerprint;

    // The storm of events is over once a poll finds the bundle as the one before did.
    if (endsAStorm && ! different)
        recoveringFromOverflow = false;

    if (isPolling() && ! wasPolling)
        pollAt = counterNow() + pollMillis;

    if (publishOnlyIfDifferent && ! different && ! changingPublished && isPolling() == publishedPolling)
        return;

    changingPublished = false;
    publishedPolling = isPolling();
    publish ([&] (Observation& seen)
    {
        seen.fingerprint = walked.fingerprint;
        seen.changedAt = changedAt;
        seen.walked = true;
        seen.changing = false;
        seen.polling = publishedPolling;
    });
}

bool BundleWatch::isPolling() const noexcept
{
    return bundle != juce::File() && (forcedToPoll || partSendsNothing || recoveringFromOverflow);
}

void BundleWatch::publish (const std::function<void (Observation&)>& change)
{
    {
        const quarn::ScopedLock scope (lock);
        observation.bundle = bundle;
        change (observation);
        ++observation.sequence;
    }

    whenObserved();
}

void BundleWatch::unwatchUnused (const Interests& before)
{
    for (const auto& [folder, names] : before)
        if (bundleInterests.count (folder) == 0 && copyInterests.count (folder) == 0)
            system->unwatchFolder (folder);
}

void BundleWatch::keepCopyFresh()
{
    freshenAt = counterNow() + freshenMillis;

    if (copy != juce::File())
        quarn::hosting::keepCopyFresh (copy, juce::Time::getCurrentTime());
}
} // namespace quarn::hosting
