#pragma once

#include <juce_core/juce_core.h>

/** The name of a type that a GObject-based system library registers the first time it is asked
    for it, as a plug-in whose editor draws with pango meets in its first draw: "none" when the
    library could not register it. Only the test plug-in variant that links pango asks one; the
    others answer "unlinked". */
juce::String nameOfASystemType();
