#pragma once

#include <juce_events/juce_events.h>

#include <optional>

namespace quarn::hosting
{
/** Holds `lock` on a thread the host chose, for work that may call into the hosted instance.

    The framework's hosting takes the message-manager lock inside such calls, and the message
    thread may itself be waiting for `lock` in the middle of a load: calling in while holding
    `lock` would then hang both. So when `callsIntoHostedInstance()`, checked under `lock`,
    says a hosted instance will be called, `lock` is let go, the message-manager lock is taken
    and `lock` is taken again after it. With nothing to call into only `lock` is taken, so a
    host whose message thread is waiting for this thread carries on.

    On the message thread the message-manager lock is already ours and costs nothing.
*/
template <typename Lock>
class HostThreadLock
{
public:
    template <typename Condition>
    HostThreadLock (Lock& lockToHold, Condition&& callsIntoHostedInstance)
        : lock (lockToHold)
    {
        for (;;)
        {
            lock.enter();

            if (messageManagerLock.has_value() || ! callsIntoHostedInstance())
                return;

            lock.exit();
            messageManagerLock.emplace();
        }
    }

    ~HostThreadLock()
    {
        lock.exit();
    }

private:
    std::optional<juce::MessageManagerLock> messageManagerLock;
    Lock& lock;

    JUCE_DECLARE_NON_COPYABLE (HostThreadLock)
};

template <typename Lock, typename Condition>
HostThreadLock (Lock&, Condition&&) -> HostThreadLock<Lock>;
} // namespace quarn::hosting
