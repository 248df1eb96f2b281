#include "HostedModules.h"

#include <atomic>

namespace quarn::hosting
{
namespace
{
// Its memory, and the disk space of its binary once the copy is deleted, stay taken until the
// host quits; saying so on every reload would only bury it.
void sayOnce (std::atomic<bool>& said, const juce::File& copy, const juce::String& why)
{
    if (! said.exchange (true))
        juce::Logger::writeToLog ("Marrowick: " + copy.getFileName() + " stays loaded after its last instance went; " + why
                                  + " Later copies that stay for this reason are not mentioned again.");
}

/** The hosting's closing thread, once it is done with `module`. */
void sayWhyACopyStays (const juce::File& module, bool leftMappedForItsThreads)
{
    // <copy>.vst3/Contents/<machine>-linux/<name>.so
    const auto copy = module.getParentDirectory().getParentDirectory().getParentDirectory();
    static std::atomic<bool> saidForThreads { false }, saidForLoader { false };

    if (leftMappedForItsThreads)
        sayOnce (saidForThreads, copy, "a thread it started still runs in its code after its exit, and closing it would have "
                                       "taken the host down.");
    else if (isMapped (copy))
        sayOnce (saidForLoader, copy, "the system's loader keeps such a library (for example one that was the first to define "
                                      "a unique symbol).");
}
} // namespace

void followModuleClosings()
{
    juce::hostedModuleClosed.store (&sayWhyACopyStays);
}

void discardCopy (juce::File& copy)
{
    if (copy == juce::File())
        return;

    followModuleClosings();
    juce::releaseHostedModule (copy.getFullPathName());
    copy.deleteRecursively (false); // what links inside point at is not ours
    copy = juce::File();
}
} // namespace quarn::hosting
