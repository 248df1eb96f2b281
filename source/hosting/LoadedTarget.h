#pragma once

#include "slots/CallCounter.h"
#include "HostedModules.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quarn::hosting
{
/** One loaded build of a target, and everything that keeps it alive: the private copy of its
    bundle, the module the framework opened from that copy, the instance made from it and the
    count of host calls a slot is forwarding into its parameters.

    Its life, as the processor leads it:
    - made once the instance exists and has been given its state, just before it is swapped in;
    - running while the processor holds it as its running target: the audio path, the slots
      and the editor reach the instance through it;
    - retiring once it has been swapped out: the slots no longer lead to it and its editor is
      gone (the editor goes before any swap), but a host call a slot forwarded may still be
      inside one of its parameters, so the processor keeps it until hasCallsInFlight() is false;
    - ended by its destruction, in the reverse order of how it came to be: the instance, then
      the module (factory and ModuleExit here; its library is closed a moment later on the
      hosting's closing thread, once the threads the module started are gone), then the copy's
      files, and its call counter goes back to the processor's pool.

    The module stays in the framework's cache, which closes it when the copy is discarded, until
    takeModuleFromTheFramework(): from then on this owns it and closes it after the instance.

    Destruction must happen on the message thread, where the framework deletes instances and
    closes modules. A target hosted some other way than in this process would be a second kind
    of this type, with the same life.
*/
class LoadedTarget
{
public:
    /** Takes `instance`, made from the private copy `copy` (empty for an instance that did not
        come from a copy of ours), and `counter`, which must count the calls into `instance`'s
        parameters and outlive this unless forgetCallCounter() is called. */
    LoadedTarget (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File copy, CallCounter& counter);
    ~LoadedTarget();

    juce::AudioPluginInstance& getInstance() const noexcept { return *instance; }
    const juce::File& getCopy() const noexcept { return copy; }

    /** What counts the host calls into the instance's parameters; the slots bound to it are
        given this. Null once forgetCallCounter() has been called. */
    CallCounter* getCallCounter() const noexcept { return counter; }

    /** Lets the instance free what its prepare took, as it is swapped out or unloaded. A target
        in a helper process is not asked: its helper ends with it, which frees all of that, and
        the answer would keep the message thread waiting while the helper closes the editor. */
    void releaseAsItGoes();

    /** Whether a host call a slot forwarded is still inside one of the instance's parameters. */
    bool hasCallsInFlight() const noexcept;

    /** Whether the instance runs in a helper process, not in ours. */
    bool runsInAHelper() const noexcept;

    /** Stops using the counter, for a target that outlives the processor that lent it. */
    void forgetCallCounter() noexcept { counter = nullptr; }

    /** For a target that may outlive the framework: when our plug-in's last instance goes, the
        framework shuts down and its cache closes every module it holds, this one too while the
        instance is alive and its threads run in it. Taken out of the cache, the module closes
        here instead, after the instance. Any thread. */
    void takeModuleFromTheFramework();

    /** For a target that can no longer reach a message thread (the framework shutting down):
        leaves the instance and its module as they are, since ending them would wait for that
        thread for ever, and deletes only the copy's files. A module still in the framework's
        cache is closed by the framework's shutdown: takeModuleFromTheFramework() first. */
    void abandon();

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::DetachedHostedModulePtr module; // null while the framework's cache holds it
    juce::File copy;
    CallCounter* counter;

    JUCE_DECLARE_NON_COPYABLE (LoadedTarget)
};
} // namespace quarn::hosting
