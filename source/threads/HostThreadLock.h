#pragma once

#include "BoundedMessageManagerLock.h"

#include <optional>
#include <utility>

namespace quarn::hosting
{
/** Holds `lock` on a thread the host chose, for work that may call into the hosted instance.

    The framework's hosting takes the message-manager lock inside such calls, and the message
    thread may itself be waiting for `lock` in the middle of a load: calling in while holding
    `lock` would then hang both. So when `callsIntoHostedInstance()`, checked under `lock`,
    says a hosted instance would be called, `lock` is let go, the message-manager lock is tried
    for (BoundedMessageManagerLock) and `lock` taken again after it.

    The message thread may not answer in time: a host can block it until this very thread is
    done. Then `lock` is held without the message thread and mayCallHostedInstance() is false:
    the caller must do without the hosted instance (a state the message thread read earlier, a
    preparation left to the message thread), never wait for it.

    With nothing to call into only `lock` is taken. On the message thread the message-manager
    lock is already ours and costs nothing.
*/
template <typename Lock>
class HostThreadLock
{
public:
    template <typename Condition>
    HostThreadLock (Lock& lockToHold, Condition&& callsIntoHostedInstance)
        : lock (lockToHold)
    {
        lock.enter();

        if (! callsIntoHostedInstance() || juce::MessageManager::existsAndIsLockedByCurrentThread())
            return;

        lock.exit();
        messageManagerLock.emplace();
        lock.enter();
    }

    ~HostThreadLock()
    {
        if (! lockExited)
            lock.exit();
    }

    /** Lets `lock` go early while the message thread, if it was gained, stays ours until this
        object goes: for work after the locked part that must not hold `lock` but must not run
        alongside the message thread either. */
    void exitLock()
    {
        if (! std::exchange (lockExited, true))
            lock.exit();
    }

    /** Whether the hosted instance may be called now without waiting for the message thread. */
    bool mayCallHostedInstance() const noexcept
    {
        return ! messageManagerLock.has_value() || messageManagerLock->isLocked();
    }

private:
    std::optional<BoundedMessageManagerLock> messageManagerLock;
    Lock& lock;
    bool lockExited = false;

    JUCE_DECLARE_NON_COPYABLE (HostThreadLock)
};

template <typename Lock, typename Condition>
HostThreadLock (Lock&, Condition&&) -> HostThreadLock<Lock>;
} // namespace quarn::hosting
