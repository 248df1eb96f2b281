#include "LockDeadlines.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::hosting
{
/** What the deadline thread and the object share; every member is guarded by `mutex`. */
struct LockDeadlines::State
{
    struct Waiting
    {
        const void* key;
        Clock::time_point deadline;
        std::function<void()> expire;
    };

    std::mutex mutex;
    std::condition_variable wake;        // the deadline thread: something was added, removed or let go
    std::condition_variable expiryEnded; // remove(): the expiry under way has returned
    std::vector<Waiting> waiting;
    const void* expiring = nullptr;      // whose expiry runs now, outside the mutex
    bool threadRunning = false;
    bool abandoned = false;              // the object has gone: the thread ends after its expiry
};

LockDeadlines::LockDeadlines() : state (std::make_shared<State>()) {}

LockDeadlines::~LockDeadlines()
{
    // No join: see the header. The expiries left are dropped here, with the mutex held, so that
    // none of them runs after this returns but one already under way.
    const std::lock_guard<std::mutex> scope (state->mutex);
    state->abandoned = true;
    state->waiting.clear();
    state->wake.notify_one();
}

LockDeadlines& LockDeadlines::shared()
{
    static LockDeadlines deadlines;
    return deadlines;
}

bool LockDeadlines::add (const void* key, Clock::time_point deadline, std::function<void()> expire)
{
    const std::lock_guard<std::mutex> scope (state->mutex);
    state->waiting.push_back ({ key, deadline, std::move (expire) });

    if (state->threadRunning)
    {
        state->wake.notify_one();
        return true;
    }

    try
    {
        std::thread ([shared = state] { run (shared); }).detach();
        state->threadRunning = true;
        return true;
    }
    catch (...) // the system would start no thread
    {
        state->waiting.pop_back();
        return false;
    }
}

void LockDeadlines::remove (const void* key)
{
    std::unique_lock<std::mutex> scope (state->mutex);
    auto& waiting = state->waiting;
    waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [key] (const State::Waiting& w) { return w.key == key; }),
                   waiting.end());
    state->expiryEnded.wait (scope, [this, key] { return state->expiring != key; });
    state->wake.notify_one(); // with nothing left waiting, the thread ends
}

void LockDeadlines::run (const std::shared_ptr<State>& shared)
{
    auto& state = *shared;
    std::unique_lock<std::mutex> scope (state.mutex);

    while (! state.abandoned && ! state.waiting.empty())
    {
        const auto now = Clock::now();
        const auto earliest = std::min_element (state.waiting.begin(), state.waiting.end(),
                                                [] (const State::Waiting& a, const State::Waiting& b) { return a.deadline < b.deadline; });

        // Waited for as a copy: the wait reads it again once woken, and an add() meanwhile may
        // have moved the entries.
        if (const auto deadline = earliest->deadline; deadline > now)
        {
            state.wake.wait_until (scope, deadline);
            continue;
        }

        // Called without the mutex, so that neither add() nor the destructor waits for it.
        auto expire = std::move (earliest->expire);
        state.expiring = earliest->key;
        state.waiting.erase (earliest);
        scope.unlock();

        expire();
        expire = nullptr;

        scope.lock();
        state.expiring = nullptr;
        state.expiryEnded.notify_all();
    }

    state.threadRunning = false;
}
} // namespace quarn::hosting
