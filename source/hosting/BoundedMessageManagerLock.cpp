#include "BoundedMessageManagerLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
    using Clock = std::chrono::steady_clock;

    /** Gives up waits for the message-manager lock that run past their deadline. The framework's
        lock can only be waited for without limit, or until someone calls its abort(); this
        thread is that someone. One for the whole process, started on first use. */
    class LockDeadlines
    {
    public:
        static LockDeadlines& instance()
        {
            static LockDeadlines deadlines;
            return deadlines;
        }

        void add (const juce::MessageManager::Lock& lock, Clock::time_point deadline)
        {
            {
                const std::lock_guard<std::mutex> scope (mutex);
                waiting.push_back ({ &lock, deadline });
            }

            wake.notify_one();
        }

        /** After this returns, `lock` is never aborted by this thread, so it may go. */
        void remove (const juce::MessageManager::Lock& lock)
        {
            const std::lock_guard<std::mutex> scope (mutex);
            waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [&] (const Waiting& w) { return w.lock == &lock; }),
                           waiting.end());
        }

    private:
        struct Waiting
        {
            const juce::MessageManager::Lock* lock;
            Clock::time_point deadline;
        };

        LockDeadlines() : thread ([this] { run(); }) {}

        ~LockDeadlines()
        {
            {
                const std::lock_guard<std::mutex> scope (mutex);
                quit = true;
            }

            wake.notify_one();
            thread.join();
        }

        void run()
        {
            std::unique_lock<std::mutex> scope (mutex);

            while (! quit)
            {
                if (waiting.empty())
                {
                    wake.wait (scope);
                    continue;
                }

                const auto now = Clock::now();
                auto next = Clock::time_point::max();

                for (const auto& w : waiting)
                {
                    if (w.deadline <= now)
                        w.lock->abort(); // the waiting thread removes it once it has given up
                    else
                        next = std::min (next, w.deadline);
                }

                if (next == Clock::time_point::max())
                    wake.wait (scope);
                else
                    wake.wait_until (scope, next);
            }
        }

        std::mutex mutex;
        std::condition_variable wake;
        std::vector<Waiting> waiting;
        bool quit = false;
        std::thread thread;
    };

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
    auto& deadlines = LockDeadlines::instance();
    deadlines.add (lock, Clock::now() + std::chrono::milliseconds (timeoutMillis));
    const auto gained = lock.tryEnter();
    deadlines.remove (lock);

    if (! gained)
        StalledMessageThread::set();

    return gained;
}
} // namespace quarn::hosting
