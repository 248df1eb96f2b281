#include "TargetHost.h"

#include "HostedModules.h"

// Ending targets the slots have let go of. A host may be in the middle of a call that a slot
// forwards to one of their parameters, so a target ends only once the calls counted for it are
// over; the calls to the running target are counted apart and never hold it up. And the
// targets a host thread destroying us cannot end, since the framework deletes instances on the
// message thread, which that host may be holding up.

namespace quarn::hosting
{
namespace
{
/** Targets a host thread could not end. They end when the message thread dispatches the
    message that carries them. */
struct OrphanedTargets
{
    std::vector<std::unique_ptr<LoadedTarget>> targets;

    ~OrphanedTargets()
    {
        // With no message thread left to dispatch (the framework shutting down with our message
        // still queued) ending them would wait for one that never comes.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            for (auto& target : targets)
                target->abandon();
    }
};
} // namespace

void TargetHost::handTargetsToTheMessageThread()
{
    auto orphans = std::make_shared<OrphanedTargets>();

    audio.detachAll();

    if (runningTarget != nullptr)
        orphans->targets.push_back (std::move (runningTarget));

    for (auto& retiring : retiringTargets)
        orphans->targets.push_back (std::move (retiring));

    retiringTargets.clear();

    // Our call counters go with us; the host calls nothing of a plug-in it is destroying. And
    // if we were our plug-in's last instance, the framework shuts down right after we are gone,
    // long before the message thread runs, and must not close the modules under them.
    for (auto& target : orphans->targets)
    {
        target->forgetCallCounter();
        target->takeModuleFromTheFramework();
    }

    juce::MessageManager::callAsync ([last = std::move (orphans)] {});
}

void TargetHost::retireTarget (std::unique_ptr<LoadedTarget> target)
{
    if (target != nullptr)
        retiringTargets.push_back (std::move (target));

    endIdleRetiringTargets();
}

void TargetHost::retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy)
{
    if (instance == nullptr)
        discardCopy (copy);
    else
        retireTarget (ownTarget (std::move (instance), std::move (copy)));
}

void TargetHost::endIdleRetiringTargets()
{
    retiringTargets.erase (std::remove_if (retiringTargets.begin(), retiringTargets.end(),
                                           [] (const auto& target) { return ! target->hasCallsInFlight(); }),
                           retiringTargets.end());
}

std::unique_ptr<LoadedTarget> TargetHost::ownTarget (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy)
{
    auto& counter = *slots.callCounterFor (instance.get());
    return std::make_unique<LoadedTarget> (std::move (instance), std::move (copy), counter);
}
} // namespace quarn::hosting
