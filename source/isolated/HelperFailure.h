#pragma once

#include "isolation/CrashReport.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace quarn::hosting
{
/** Why a target in a helper stopped. */
struct HelperFailure
{
    enum class Kind
    {
        crashed,           ///< the helper ended by itself: a crash, an exit
        stoppedResponding, ///< it answered nothing for too long, and was ended
        broke              ///< it could not go on: what it sent or could not use; it was ended
    };

    Kind kind = Kind::crashed;
    juce::String reason; ///< how the helper ended ("Segmentation fault (SIGSEGV)"), or why it was ended
    std::optional<isolation::CrashReport> report; ///< where it crashed, when the helper could say

    bool crashed() const noexcept { return kind == Kind::crashed; }

    /** What the status line says of it, for the target from `bundle`. */
    juce::String messageFor (const juce::File& bundle) const;
};
} // namespace quarn::hosting
