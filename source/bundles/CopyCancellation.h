#pragma once

#include <atomic>

namespace quarn::hosting
{
/** Stops a copy under way (makePrivateCopy(), copyBundleContents(), copyRegularFile()) from
    any thread: the copy looks at it before every file, folder and link and between the chunks
    of a file, so it ends within one chunk. A cancelled copy leaves nothing behind. */
class CopyCancellation
{
public:
    /** Any thread. */
    void cancel() noexcept { cancelled.store (true); }

    /** Any thread. */
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::atomic<bool> cancelled { false };
};

/** Whether `cancellation`, if any, has been cancelled. */
inline bool isCancelled (const CopyCancellation* cancellation) noexcept
{
    return cancellation != nullptr && cancellation->isCancelled();
}
} // namespace quarn::hosting
