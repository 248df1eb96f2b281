/*
 * Sorts the restart flags of followed targets. Bits for a bus change or a component reload gather
 * per target in one locked, process-wide registry until take() empties them, and the remaining
 * bits go back to the framework. Its hook and ask() both end in the same masking function. A
 * target has to be followed first: for any other, ask() drops the flags and take() gives 0.
 */
#include "TargetRestarts.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <vector>

namespace quarn::hosting
{
namespace
{
    // Both mean preparing the target again; the framework keeps everything else it is asked.
    constexpr int restartsWeCarryOut = Steinberg::Vst::kIoChanged | Steinberg::Vst::kReloadComponent;

    struct Followed
    {
        const juce::AudioProcessor* target;
        int askedFor;
    };

    struct Registry
    {
        juce::CriticalSection lock;
        std::vector<Followed> targets;

        // Call it with `lock` held, and let go of the pointer with it: adding or erasing a target
        // may move the entries.
        Followed* find (const juce::AudioProcessor& target)
        {
            for (auto& followed : targets)
                if (followed.target == &target)
                    return &followed;

            return nullptr;
        }
    };

    Registry& registry()
    {
        static Registry instance;
        return instance;
    }

    int keepRestartsWeCarryOut (const juce::AudioProcessor& target, int flags)
    {
        auto& r = registry();
        const juce::ScopedLock scope (r.lock);

        auto* followed = r.find (target);

        if (followed == nullptr)
            return flags;

        // Requests made before the next take() merge. Asked for kIoChanged | kLatencyChanged, a
        // followed target has kIoChanged kept here and kLatencyChanged returned.
        followed->askedFor |= flags & restartsWeCarryOut;
        return flags & ~restartsWeCarryOut;
    }

    int takeOverRestart (juce::AudioPluginInstance& target, int flags)
    {
        return keepRestartsWeCarryOut (target, flags);
    }
} // namespace

const int TargetRestarts::busesChanged = Steinberg::Vst::kIoChanged;

void TargetRestarts::follow (const juce::AudioProcessor& target)
{
    auto& r = registry();
    const juce::ScopedLock scope (r.lock);
    juce::hostedRestartHandler = takeOverRestart;

    // Following a target twice adds no second entry and leaves the flags already waiting.
    if (r.find (target) == nullptr)
        r.targets.push_back ({ &target, 0 });
}

void TargetRestarts::forget (const juce::AudioProcessor& target)
{
    auto& r = registry();
    const juce::ScopedLock scope (r.lock);
    r.targets.erase (std::remove_if (r.targets.begin(), r.targets.end(), [&] (const Followed& f) { return f.target == &target; }),
                     r.targets.end());
}

void TargetRestarts::ask (const juce::AudioProcessor& target, int flags)
{
    keepRestartsWeCarryOut (target, flags);
}

int TargetRestarts::take (const juce::AudioProcessor& target)
{
    auto& r = registry();
    const juce::ScopedLock scope (r.lock);

    // Read and cleared under one lock, so a request from another thread is in this result or the
    // next, never lost.
    if (auto* followed = r.find (target))
        return std::exchange (followed->askedFor, 0);

    return 0;
}
} // namespace quarn::hosting
