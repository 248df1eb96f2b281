#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** True when `bundle` is one of Marrowick's own builds: its Contents/Info.plist is an XML
    property list whose CFBundleIdentifier begins with "com.quarnostrel.marrowick" (ignoring
    case). A property list that is missing, no regular file (a named pipe is never waited on),
    binary, malformed or implausibly large for one identifies nothing. */
bool isOwnBuild (const juce::File& bundle);
} // namespace quarn::hosting
