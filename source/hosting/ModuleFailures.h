#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting (cmake/JuceMends.cmake): why the
    hosting last failed to open a module inside `bundle`, or to find or make a plug-in in it, as
    it recorded at the moment it failed; empty when it recorded nothing. Asking runs nothing of
    the module. Any thread. */
String hostedModuleFailure (const File& bundle);
} // namespace juce
