#include "BoundedMessageManagerLock.h"

#include "LockDeadlines.h"

#include <atomic>
#include <chrono>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting, read by our mended plug-in wrapper:
    when set, the wrapper calls it to run each of its final releases under the message-manager
    lock, instead of waiting for that lock itself. */
extern void (*vst3WrapperLockedRelease) (void (*release) (void*), void* context);
} // namespace juce

namespace quarn::hosting
{
namespace
{
    /** Set when a wait ran out; cleared by a message the message thread dispatches once it runs
        again. Shared by every instance, as the message thread is.

        It belongs to the framework's life in this module, as the message thread does: the
        framework deletes it when it shuts down, before the message manager whose queue may
        still hold the message that would have cleared it, so that instances made after the
        framework starts again wait for their own message thread. */
    class StalledMessageThread : private juce::DeletedAtShutdown
    {
    public:
        ~StalledMessageThread() override { clearSingletonInstance(); }

        static bool isSet()
        {
            const auto* latch = getInstanceWithoutCreating();
            return latch != nullptr && latch->stalled.load();
        }

        static void set()
        {
            auto* latch = getInstance();

            if (latch->stalled.exchange (true))
                return;

            if (! juce::MessageManager::callAsync ([] { clear(); }))
                latch->stalled = false;
        }

        JUCE_DECLARE_SINGLETON (StalledMessageThread, false)

    private:
        static void clear()
        {
            if (auto* latch = getInstanceWithoutCreating())
                latch->stalled = false;
        }

        std::atomic<bool> stalled { false };
    };

    JUCE_IMPLEMENT_SINGLETON (StalledMessageThread)
} // namespace

BoundedMessageManagerLock::BoundedMessageManagerLock (int timeoutMillis)
{
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        locked = true;
    else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! StalledMessageThread::isSet())
        locked = lockedHere = tryToLock (timeoutMillis);
}

BoundedMessageManagerLock::~BoundedMessageManagerLock()
{
    if (lockedHere)
        lock.exit();
}

void BoundedMessageManagerLock::boundTheWrappersFinalRelease()
{
    // What the wrapper releases needs no more of the message thread than the rest of a
    // destruction on a host thread does: the processor hands what does to the message thread.
    juce::vst3WrapperLockedRelease = [] (void (*release) (void*), void* context)
    {
        const BoundedMessageManagerLock bounded;
        release (context);
    };
}

bool BoundedMessageManagerLock::tryToLock (int timeoutMillis)
{
    auto& deadlines = LockDeadlines::shared();
    const auto deadline = LockDeadlines::Clock::now() + std::chrono::milliseconds (timeoutMillis);

    // The lock's wait can only be ended by another thread: without one, no wait at all.
    if (! deadlines.add (&lock, deadline, [this] { lock.abort(); }))
        return false;

    const auto gained = lock.tryEnter();
    deadlines.remove (&lock);

    if (! gained)
        StalledMessageThread::set();

    return gained;
}
} // namespace quarn::hosting
