#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarn::hosting
{
/** Why the framework's hosting found no plug-in in `copy`, the private copy of `bundle`, or could
    not make one from it, in words for the developer who built it: what the hosting recorded as
    it failed (see ModuleFailures.h), with paths inside the copy told as paths inside the user's
    bundle, C++ symbol names demangled beside the loader's mangled ones, and a binary the loader
    would not even name as built for another machine said to be so. Empty when nothing was
    recorded. Reads a few bytes of files at most and runs nothing of the target: ask it only
    after a load has failed. */
juce::String moduleFailureReason (const juce::File& copy, const juce::File& bundle);

/** Why none of `found`, all of the other kind, suits a build that hosts instruments
    (`instrumentBuild`) or effects: names each and says what the build hosts. */
juce::String otherKindReason (const juce::OwnedArray<juce::PluginDescription>& found, bool instrumentBuild);

/** What the target threw while the framework was making it, as a reason. Only from inside a
    catch block, where the exception is the one being handled. */
juce::String thrownReason();

/** `symbol` demangled when it is a mangled C++ name, else empty. */
juce::String demangled (const juce::String& symbol);
} // namespace quarn::hosting
