#include "SystemType.h"

#if MARROWICK_TEST_TARGET_LINKS_PANGO
 #include <pango/pango.h>

// Pango registers the type in a once-only initialisation of its own: a pango loaded again after
// it was unloaded finds the name taken in GObject's registry, which stays, and gets no type.
juce::String nameOfASystemType()
{
    const auto type = pango_font_map_get_type();
    return type != 0 ? juce::String (g_type_name (type)) : juce::String ("none");
}
#else
juce::String nameOfASystemType()
{
    return "unlinked";
}
#endif
