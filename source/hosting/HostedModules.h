#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting (cmake/JuceMends.cmake): closes the
    module the hosting opened for the bundle at `bundlePath`, if it opened one: releases its
    factory and calls its ModuleExit here, and hands its library to the hosting's closing thread,
    which closes it once no thread the module started is left (see hostedModulesBeingClosed()).
    No instance made from it may be left. Message thread. */
void releaseHostedModule (const String& bundlePath);

/** A module the hosting opened, no longer in its cache. Only the mended hosting sees inside. */
struct DetachedHostedModule;

/** Closes a detached module as the hosting's cache would have: releases its factory, calls its
    ModuleExit and hands its library to the hosting's closing thread (or, once the framework has
    shut down and that thread with it, closes it here, after its threads). */
struct DetachedHostedModuleCloser
{
    void operator() (DetachedHostedModule*) const;
};

using DetachedHostedModulePtr = std::unique_ptr<DetachedHostedModule, DetachedHostedModuleCloser>;

/** Defined in the mended hosting too: takes the module the hosting opened for the bundle at
    `bundlePath` out of its cache, still open, and gives it to the caller; null when it opened
    none. The framework then never closes it, neither in releaseHostedModule() nor when it shuts
    down: it closes when the pointer goes, which must be after the last instance made from it,
    on the message thread. Any thread. */
DetachedHostedModulePtr detachHostedModule (const String& bundlePath);

/** Defined in the mended hosting too: the module files it left mapped instead of closing them,
    since a thread they had started still ran in their code after their ModuleExit, and closing
    them would have taken the host down. Any thread. */
Array<File> hostedModulesLeftMapped();

/** Defined in the mended hosting too: how many modules have run their ModuleExit and wait, on
    the hosting's closing thread, for the threads they started to end before their library is
    closed or left mapped (a second at most, or until the framework shuts down). Any thread. */
int hostedModulesBeingClosed();

/** Defined in the mended hosting too, set by our code: called on the hosting's closing thread
    with a module's file once its library has been closed, or left mapped for a thread of its
    own that still runs (`leftMappedForItsThreads`). */
extern std::atomic<void (*) (const File& module, bool leftMappedForItsThreads)> hostedModuleClosed;
} // namespace juce

namespace quarn::hosting
{
/** Closes the module of the private copy `copy`, if the framework opened one, deletes the
    copy and empties `copy`; an empty `copy` is left alone. Links inside the copy are removed,
    never followed. No instance made from the copy may be left. Message thread.

    The module's exit runs here, and the copy's files go at once (the system keeps what is mapped
    of a deleted file until it is unmapped); its library is closed a moment later, on the
    hosting's closing thread, once the threads the module started have ended.

    The loader keeps a library mapped when it must: one that was the first to define a unique
    symbol (GCC emits such symbols for some inline statics of the standard library) is never
    unloaded. And the hosting keeps one whose own thread still runs in it after its exit. A copy
    whose binary stays is said once in the log, for each of the two reasons, from the closing
    thread. */
void discardCopy (juce::File& copy);

/** Makes sure that the hosting tells us how each module's closing ended, so that a copy that
    stays loaded is said in the log; discardCopy() does it itself. Any thread. */
void followModuleClosings();

/** Whether a file below `folder` is mapped into this process, as the system lists its mappings
    (one file per platform: LinuxModuleMapping.cpp). */
bool isMapped (const juce::File& folder);
} // namespace quarn::hosting
