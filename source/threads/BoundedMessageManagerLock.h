#pragma once

#include <juce_events/juce_events.h>

namespace quarn::hosting
{
/** The message-manager lock, waited for only so long.

    The framework's hosting takes the message-manager lock inside several calls into a hosted
    plug-in (preparing it, its state, its parameters' texts, deleting it). On a host thread that
    means waiting for the message thread, which is the host's UI thread on macOS and Windows,
    and on Linux once a host has attached our editor to its run loop. A host that blocks its UI
    thread until its worker is done would then wait forever. Holding this lock first makes the
    framework's own lock free; when the message thread does not answer in time, the caller does
    without the hosted instance instead (see HostThreadLock).

    Once a wait has run out, later attempts give up at once until the message thread has
    dispatched again, so that a host making many calls while its UI thread waits is held up for
    one wait in all, not one per call.

    On the message thread, or on a thread that holds the lock already, it costs nothing.
*/
class BoundedMessageManagerLock
{
public:
    /** How long a host thread waits for the message thread before doing without it. */
    static constexpr int patienceMillis = 100;

    explicit BoundedMessageManagerLock (int timeoutMillis = patienceMillis);
    ~BoundedMessageManagerLock();

    /** The message thread is ours: on it, under the lock already, or gained in time. */
    bool isLocked() const noexcept { return locked; }

    /** Makes the framework's plug-in wrapper release what it holds of a plug-in the host
        destroys under this lock, so that a host destroying us on a worker while its UI thread
        waits for that worker is held up for one wait at most (see cmake/JuceMends.cmake). */
    static void boundTheWrappersFinalRelease();

private:
    bool tryToLock (int timeoutMillis);

    juce::MessageManager::Lock lock;
    bool locked = false;
    bool lockedHere = false;

    JUCE_DECLARE_NON_COPYABLE (BoundedMessageManagerLock)
};
} // namespace quarn::hosting
