#include "BundleCopier.h"

namespace quarn::hosting
{
BundleCopier::BundleCopier (const juce::File& bundle, const juce::File& hotreloadFolder,
                            Fingerprint fingerprint, std::function<void()> whenDone)
    : thread ([this, bundle, hotreloadFolder, fingerprint = std::move (fingerprint), whenDone = std::move (whenDone)]
      {
          const auto made = makePrivateCopy (bundle, hotreloadFolder, &cancellation);

          if (made.cancelled)
              return; // only the destructor cancels, and nothing waits for this copy then

          result.copy = made.copy;
          result.failure = made.failure;
          result.fingerprintAfter = fingerprint (bundle);
          done = true;
          whenDone();
      })
{
}

BundleCopier::~BundleCopier()
{
    cancellation.cancel();

    if (thread.joinable())
        thread.join();

    // Nothing ever opened it, so its files are all there is of it.
    if (! taken && result.copy != juce::File())
        result.copy.deleteRecursively (false);
}

BundleCopier::Result BundleCopier::take()
{
    if (thread.joinable())
        thread.join();

    taken = true;
    return std::exchange (result, {});
}
} // namespace quarn::hosting
