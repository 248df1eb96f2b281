#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting (cmake/JuceMends.cmake): closes the
    module the hosting opened for the bundle at `bundlePath`, if it opened one: releases its
    factory, calls its ModuleExit and closes the library. No instance made from it may be left.
    Message thread. */
void releaseHostedModule (const String& bundlePath);

/** A module the hosting opened, no longer in its cache. Only the mended hosting sees inside. */
struct DetachedHostedModule;

/** Closes a detached module as the hosting's cache would have: releases its factory, calls its
    ModuleExit and closes the library. */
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
} // namespace juce

namespace quarn::hosting
{
/** Closes the module of the private copy `copy`, if the framework opened one, deletes the
    copy and empties `copy`; an empty `copy` is left alone. Links inside the copy are removed,
    never followed. No instance made from the copy may be left. Message thread.

    The loader keeps a library mapped when it must: one that was the first to define a unique
    symbol (GCC emits such symbols for some inline statics of the standard library) is never
    unloaded. And the hosting keeps one whose own thread still runs in it after its exit. A copy
    whose binary stays is said once in the log, for each of the two reasons. */
void discardCopy (juce::File& copy);

/** Whether a file below `folder` is mapped into this process. */
bool isMapped (const juce::File& folder);
} // namespace quarn::hosting
