#pragma once

#include <juce_core/juce_core.h>

namespace quarn
{
/** The framework's text for a double, as its XML attributes and variants write one. Newer
    framework versions make their serialiseDouble public; the version we build against keeps
    it private to its string code, so this reaches it through a variant. */
inline juce::String serialiseDouble (double value)
{
    return juce::var (value).toString();
}
} // namespace quarn
