#include "MarrowickProcessor.h"

// Deleting instances the slots have let go of. A host may be in the middle of a call that a
// slot forwards to one of their parameters, so an instance goes only once the calls counted
// for it are over; the calls to the running target are counted apart and never hold it up.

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
