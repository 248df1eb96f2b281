#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace quarn::hosting
{
/** The state chunk in a host's project: the target's bundle, its own state, the slot bindings,
    AUTO RELOAD, ISOLATE and the accent hue, as XML in the framework's chunk container. Reading never
    trusts the chunk: a damaged or hand-edited project reads as far as it makes sense.

    Plain values and functions, with no lock and no thread of their own.
*/
struct StateChunk
{
    juce::String bundle;               ///< the target's bundle as the chunk names it; empty: none
    bool autoReload = true;
    bool isolate = false;              ///< the target runs in a helper process; missing reads as off
    bool loaded = true;                ///< whether the target ran when it was saved
    std::optional<double> accentHue;   ///< read: only when it is a number
    bool hasHostedState = false;       ///< whether the chunk holds the target's own state
    juce::MemoryBlock hostedState;
    juce::StringArray slotIds;         ///< the id each slot relays, by slot; empty for none

    /** The chunk in a host's bytes; null when they hold no chunk of ours. */
    static std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes);

    /** What `root` (from parse()) says, with `numSlots` slot ids. */
    static StateChunk read (const juce::XmlElement& root, int numSlots);

    /** The accent hue `root` holds, when it is a number, limited to 0 to 1. */
    static std::optional<double> accentHueOf (const juce::XmlElement& root);

    /** Sets the accent hue of a chunk about to be saved. */
    static void setAccentHue (juce::XmlElement& root, double hue);

    /** The bundle a chunk's path names: a path saved on another system may not be absolute
        here, and is then resolved against the working directory, naming nothing we have. */
    static juce::File bundleFile (const juce::String& path);

    juce::XmlElement toXml() const;
};
} // namespace quarn::hosting
