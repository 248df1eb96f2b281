#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quarn::hosting
{
/** Calls each expiry it is given once its deadline has passed, on a thread of its own, unless
    it is removed first. BoundedMessageManagerLock gives up its waits for the message-manager
    lock this way: that lock can only be waited for without limit, or until another thread
    aborts the wait.

    Nothing ever waits for that thread to end: not remove(), and not the destructor. The one the
    process shares is a static object, whose destructor runs as the process exits or, on Windows,
    while a DAW unloads us (FreeLibrary) under the loader lock, which a thread needs in order to
    end: a destructor that joined the thread there would hang the DAW. So the thread runs only
    while an expiry is waiting, ends by itself when none is, and shares what it uses with this
    object rather than borrowing it: a thread still inside an expiry when the object goes ends
    after it, on its own.
*/
class LockDeadlines
{
public:
    using Clock = std::chrono::steady_clock;

    LockDeadlines();
    ~LockDeadlines();

    /** The one every bounded lock of the process shares. */
    static LockDeadlines& shared();

    /** Calls `expire` once, on the deadline thread, when `deadline` has passed, unless `key` is
        removed before. False when no thread could be started for it: the caller must then not
        wait for what `expire` would end. Any thread. */
    bool add (const void* key, Clock::time_point deadline, std::function<void()> expire);

    /** Forgets `key`'s expiry. After this returns, it is not running and will never be called,
        so that whatever it touches may go. Any thread but the deadline thread. */
    void remove (const void* key);

private:
    struct State;
    static void run (const std::shared_ptr<State>& state);

    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (LockDeadlines)
};
} // namespace quarn::hosting
