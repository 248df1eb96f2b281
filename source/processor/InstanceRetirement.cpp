#include "MarrowickProcessor.h"

// Deleting instances the slots have let go of. A host may be in the middle of a call that a
// slot forwards to one of their parameters, so an instance goes only once the calls counted
// for it are over; the calls to the running target are counted apart and never hold it up.
// And the instances a host thread destroying us cannot delete, since the framework deletes
// them on the message thread, which that host may be holding up.

namespace
{
/** Targets a host thread could not delete, with their private copies. They go when the
    message thread dispatches the message that carries them. */
struct OrphanedTargets
{
    std::vector<MarrowickProcessor::RetiredInstance> targets;

    ~OrphanedTargets()
    {
        for (auto& target : targets)
        {
            // Only the message thread may delete an instance. With none left to dispatch (the
            // framework shutting down with our message still queued) the instance is left as
            // it is: deleting it here would wait for a message thread that never comes.
            if (juce::MessageManager::existsAndIsCurrentThread())
            {
                target.instance.reset();
                MarrowickProcessor::discardCopy (target.copy);
                continue;
            }

            (void) target.instance.release();
            target.copy.deleteRecursively (false); // its module stays with the instance
        }
    }
};
} // namespace

void MarrowickProcessor::handTargetsToTheMessageThread()
{
    auto orphans = std::make_shared<OrphanedTargets>();

    {
        const juce::SpinLock::ScopedLockType audioScope (audioLock);

        for (auto* slot : slots)
            slot->unbind();

        if (hostedPlugin != nullptr && prepared)
            hostedPlugin->releaseResources(); // the framework does this without the message thread

        orphans->targets.push_back ({ std::move (hostedPlugin), std::exchange (loadedCopy, juce::File()) });
    }

    for (auto& retired : retiredInstances)
        orphans->targets.push_back (std::move (retired));

    retiredInstances.clear();
    juce::MessageManager::callAsync ([last = std::move (orphans)] {});
}

void MarrowickProcessor::retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy)
{
    retiredInstances.push_back ({ std::move (instance), std::move (copy) });
    deleteRetiredInstances();
}

void MarrowickProcessor::deleteRetiredInstances()
{
    const auto deleteIfDone = [this] (RetiredInstance& retired)
    {
        if (retired.instance != nullptr)
        {
            const auto counter = std::find_if (callCounters.begin(), callCounters.end(),
                                               [&] (auto& c) { return c->instance == retired.instance.get(); });

            if (counter != callCounters.end())
            {
                if ((*counter)->inFlight.load() != 0)
                    return false;

                (*counter)->instance = nullptr; // free for the next instance
            }
        }

        retired.instance.reset();
        discardCopy (retired.copy);
        return true;
    };

    retiredInstances.erase (std::remove_if (retiredInstances.begin(), retiredInstances.end(), deleteIfDone),
                            retiredInstances.end());
}

quarn::hosting::CallCounter* MarrowickProcessor::callCounterFor (const juce::AudioPluginInstance* instance)
{
    if (instance == nullptr)
        return nullptr;

    for (auto& counter : callCounters)
        if (counter->instance == instance)
            return counter.get();

    // A counter is never freed while the slots exist, since a slot may still read an old one;
    // a free one is simply given to the next instance.
    for (auto& counter : callCounters)
    {
        if (counter->instance == nullptr)
        {
            counter->instance = instance;
            return counter.get();
        }
    }

    callCounters.push_back (std::make_unique<quarn::hosting::CallCounter>());
    callCounters.back()->instance = instance;
    return callCounters.back().get();
}
