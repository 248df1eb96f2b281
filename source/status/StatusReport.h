#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/funknown.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace quarn::hosting
{
/** Marrowick's status line, for a host that asks for it: what its window shows in the header.
    The plug-in's audio processor component answers queryInterface for this; our own harness
    asks, so that it can print what a user would read, while other hosts never know of it.
*/
class IStatusReport : public Steinberg::FUnknown
{
public:
    /** The status line as UTF-16 into `text` (cut to `maxCharacters` - 1 characters and
        terminated), whether it reports an error, when the target last loaded (milliseconds
        since 1970, 0 for never) and whether a target instance runs. Any thread. */
    virtual Steinberg::tresult PLUGIN_API getStatus (Steinberg::char16* text,
                                                     Steinberg::int32 maxCharacters,
                                                     Steinberg::TBool* isError,
                                                     Steinberg::int64* loadedAtMillis,
                                                     Steinberg::TBool* targetRuns) = 0;
};

inline constexpr Steinberg::TUID statusReportIid = INLINE_UID (0x4d61726f, 0x77696b53, 0x74617475, 0x73526570);

/** Why the failure in Marrowick's status line happened, for a host that asks for it: what the
    window shows under a failed load's message. A separate interface, so that a host built
    against IStatusReport alone reads the status as before. The plug-in's audio processor
    component answers queryInterface for this as well. */
class IFailureReason : public Steinberg::FUnknown
{
public:
    /** The reason as UTF-16 into `text` (cut to `maxCharacters` - 1 characters and terminated);
        empty when the status reports no failure or its reason is not known. Any thread. */
    virtual Steinberg::tresult PLUGIN_API getFailureReason (Steinberg::char16* text, Steinberg::int32 maxCharacters) = 0;
};

inline constexpr Steinberg::TUID failureReasonIid = INLINE_UID (0x4d61726f, 0x77696b46, 0x61696c52, 0x6561736e);
} // namespace quarn::hosting
