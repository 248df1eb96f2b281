#include "threads/LockDeadlines.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using quarn::hosting::LockDeadlines;

constexpr int patienceMs = 10000;

/** An expiry that, once called, keeps the deadline thread inside it until let go. */
struct HeldExpiry
{
    juce::WaitableEvent entered, released;

    std::function<void()> expiry()
    {
        return [this] { entered.signal(); released.wait (patienceMs); };
    }
};

auto passedDeadline()
{
    return LockDeadlines::Clock::now() - std::chrono::milliseconds (1);
}

TEST (LockDeadlines, AnExpiryRemovedBeforeItsDeadlineIsNeverCalled)
{
    LockDeadlines deadlines;
    HeldExpiry held;
    const int heldKey = 0, removedKey = 0, keptKey = 0;
    std::atomic<bool> removedCalled { false };
    juce::WaitableEvent keptCalled;

    // While the thread is held, both deadlines pass, and one of them is removed.
    ASSERT_TRUE (deadlines.add (&heldKey, passedDeadline(), held.expiry()));
    ASSERT_TRUE (held.entered.wait (patienceMs));
    ASSERT_TRUE (deadlines.add (&removedKey, passedDeadline(), [&] { removedCalled = true; }));
    ASSERT_TRUE (deadlines.add (&keptKey, passedDeadline(), [&] { keptCalled.signal(); }));
    deadlines.remove (&removedKey);
    held.released.signal();

    ASSERT_TRUE (keptCalled.wait (patienceMs)) << "the deadline that was not removed expires";
    EXPECT_FALSE (removedCalled.load());
    deadlines.remove (&heldKey);
    deadlines.remove (&keptKey);
}

TEST (LockDeadlines, RemoveReturnsOnlyOnceTheExpiryUnderWayHasReturned)
{
    LockDeadlines deadlines;
    HeldExpiry held;
    const int key = 0;
    ASSERT_TRUE (deadlines.add (&key, passedDeadline(), held.expiry()));
    ASSERT_TRUE (held.entered.wait (patienceMs));

    juce::WaitableEvent removed;
    std::thread remover ([&] { deadlines.remove (&key); removed.signal(); });

    EXPECT_FALSE (removed.wait (200)) << "remove() returned while the expiry still ran";
    held.released.signal();
    EXPECT_TRUE (removed.wait (patienceMs));
    remover.join();
}

// The one the process shares is a static object, destroyed while the process exits, or while a
// DAW on Windows unloads us under the loader lock, which its thread would need in order to end.
TEST (LockDeadlines, TheDestructorReturnsWhileTheThreadIsStillHeld)
{
    auto deadlines = std::make_unique<LockDeadlines>();
    HeldExpiry held;
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> heldToken = token;
    const int key = 0;

    ASSERT_TRUE (deadlines->add (&key, passedDeadline(), [expiry = held.expiry(), token = std::move (token)] { expiry(); }));
    ASSERT_TRUE (held.entered.wait (patienceMs));

    // A destructor that waited for the thread would wait here until this lets it go.
    juce::WaitableEvent destroyed;
    std::atomic<bool> letGo { false };
    std::thread watchdog ([&]
    {
        if (destroyed.wait (patienceMs))
            return;

        letGo = true;
        held.released.signal();
    });

    deadlines.reset();
    const auto returnedWhileHeld = ! letGo.load();
    destroyed.signal();
    watchdog.join();
    held.released.signal();

    EXPECT_TRUE (returnedWhileHeld) << "the destructor waited for the deadline thread";

    for (int i = 0; i < 1000 && ! heldToken.expired(); ++i)
        juce::Thread::sleep (10);

    EXPECT_TRUE (heldToken.expired()) << "the thread, let go, did not leave its expiry behind";
}
} // namespace
