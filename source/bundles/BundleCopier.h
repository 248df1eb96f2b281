#pragma once

#include "PrivateCopy.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quarn::hosting
{
/** Makes a private copy of a bundle (makePrivateCopy) on a thread of its own, then takes the
    bundle's fingerprint again, so that copying a large build never holds up the message thread.
    `whenDone` is called on the copying thread once both are done; the owner then collects them
    with take(). Destroying the copier cancels a copy under way (see CopyCancellation), and a
    copy that was never taken is deleted with the copier. */
class BundleCopier
{
public:
    struct Result
    {
        juce::File copy;                 ///< empty when the bundle could not be copied
        juce::String failure;            ///< why it could not (see CopyResult)
        juce::String fingerprintAfter;   ///< the bundle's fingerprint once the copy was made
    };

    using Fingerprint = std::function<juce::String (const juce::File& bundle)>;

    BundleCopier (const juce::File& bundle, const juce::File& hotreloadFolder,
                  Fingerprint fingerprint, std::function<void()> whenDone);

    /** Cancels the copy under way, if any, and waits for it to stop: at most one chunk of a
        file. */
    ~BundleCopier();

    /** Whether the copy and the second fingerprint are done. */
    bool isDone() const noexcept { return done.load(); }

    /** Waits for the copy to end and hands it over; afterwards the copy is the caller's. */
    Result take();

private:
    Result result;
    bool taken = false;
    CopyCancellation cancellation;
    std::atomic<bool> done { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BundleCopier)
};
} // namespace quarn::hosting
