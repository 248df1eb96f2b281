/*
 * Holds a hosted instance, its module and its bundle copy together and ends them in that order, as
 * each needs the next. The borrowed call counter must read zero before destruction.
 */
#include "LoadedTarget.h"

#include "HostedModules.h"
#include "isolated/IsolatedInstance.h"

namespace quarn::hosting
{
LoadedTarget::LoadedTarget (std::unique_ptr<juce::AudioPluginInstance> instanceToOwn, juce::File copyItCameFrom, CallCounter& callCounter)
    : instance (std::move (instanceToOwn)),
      copy (std::move (copyItCameFrom)),
      counter (&callCounter)
{
    jassert (instance != nullptr);
    // The caller claims the counter for this instance beforehand; the destructor gives it back.
    jassert (counter->instance == instance.get());
}

LoadedTarget::~LoadedTarget()
{
    jassert (! hasCallsInFlight());

    // A target in a helper goes on closing there after this, from its copy.
    if (auto* isolated = dynamic_cast<IsolatedInstance*> (instance.get()); isolated != nullptr && copy != juce::File())
        isolated->deleteCopyOnceClosed (std::exchange (copy, juce::File()));

    instance.reset();
    module.reset();
    // Already empty if the helper took the copy over above, so the files it still uses stay.
    discardCopy (copy);

    if (counter != nullptr)
        counter->instance = nullptr; // free for the next target
}

void LoadedTarget::releaseAsItGoes()
{
    if (! runsInAHelper())
        instance->releaseResources();
}

bool LoadedTarget::runsInAHelper() const noexcept
{
    return dynamic_cast<IsolatedInstance*> (instance.get()) != nullptr;
}

bool LoadedTarget::hasCallsInFlight() const noexcept
{
    // Saves read from a helper raise this count too, not just slot calls; a forgotten counter
    // reads as none.
    return counter != nullptr && counter->inFlight.load() != 0;
}

void LoadedTarget::takeModuleFromTheFramework()
{
    if (copy != juce::File() && module == nullptr)
    {
        followModuleClosings();
        module = juce::detachHostedModule (copy.getFullPathName());
    }
}

void LoadedTarget::abandon()
{
    (void) instance.release();
    (void) module.release();
    copy.deleteRecursively (false);
    // Emptied, like the released pointers, so the destructor finds nothing left to end.
    copy = juce::File();
}
} // namespace quarn::hosting
