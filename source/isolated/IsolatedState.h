#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quarn::hosting
{
/** An isolated target's state as this process knows it: the last complete state the helper
    gave (or the host gave it), and whether the target may have changed since.

    Changes are counted: those the helper tells (a parameter its editor turned, a change of its
    state of another kind) and those the host makes to its parameters, whose counter this
    borrows. A read of the state covers the changes counted when it was asked for; the state is
    stale while any came after that. Any thread; nothing here calls anything.
*/
class IsolatedState
{
public:
    /** `changesByHost` counts the host's changes to the target's parameters; it must outlive this. */
    explicit IsolatedState (const std::atomic<std::uint32_t>& changesByHost) : hostChanges (changesByHost) {}

    /** The state known now. */
    juce::MemoryBlock get() const
    {
        const juce::ScopedLock scope (lock);
        return known;
    }

    /** The host gave the target this state: it is what the target has from now on. */
    void given (const void* data, size_t size)
    {
        const juce::ScopedLock scope (lock);
        known.replaceAll (data, size);
        covered = changesNow();
        everKnown = true;
    }

    /** The target changed in a way its state shows, by itself. */
    void changed() noexcept { ++changesTold; }

    /** Whether a change came since the state known was read, or none was ever read. */
    bool isStale() const
    {
        const juce::ScopedLock scope (lock);
        return ! everKnown || covered != changesNow();
    }

    /** A read is asked for now: what it will cover, to pass to read(). */
    std::uint32_t readAsked() const noexcept { return changesNow(); }

    /** A read asked for when readAsked() gave `changesCovered` came back with this state. An
        older read than the one known is dropped. */
    void read (std::uint32_t changesCovered, const void* data, size_t size)
    {
        const juce::ScopedLock scope (lock);

        if (everKnown && (std::int32_t) (changesCovered - covered) < 0)
            return;

        known.replaceAll (data, size);
        covered = changesCovered;
        everKnown = true;
    }

private:
    std::uint32_t changesNow() const noexcept { return changesTold.load() + hostChanges.load(); }

    const std::atomic<std::uint32_t>& hostChanges;
    std::atomic<std::uint32_t> changesTold { 0 };

    mutable juce::CriticalSection lock;
    juce::MemoryBlock known;    // guarded by lock
    std::uint32_t covered = 0;  // guarded by lock: the changes the state known covers
    bool everKnown = false;     // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (IsolatedState)
};
} // namespace quarn::hosting
