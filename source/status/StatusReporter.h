#pragma once

#include "StatusReport.h"
#include "threads/ThreadSafety.h"

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** Keeps a copy of the processor's status line and its failure reason for IStatusReport and
    IFailureReason, which hosts may read on any thread while the message thread changes the line.
    Lives as long as the processor; a host's references only count, they never delete it. */
class StatusReporter : public IStatusReport,
                       public IFailureReason
{
public:
    /** Message thread, whenever the status line or the target changes. */
    void update (const juce::String& text, bool isError, const juce::String& reason, juce::int64 loadedAtMillis, bool targetRuns);

    Steinberg::tresult PLUGIN_API getStatus (Steinberg::char16* text,
                                             Steinberg::int32 maxCharacters,
                                             Steinberg::TBool* isError,
                                             Steinberg::int64* loadedAtMillis,
                                             Steinberg::TBool* targetRuns) override;

    Steinberg::tresult PLUGIN_API getFailureReason (Steinberg::char16* text, Steinberg::int32 maxCharacters) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

private:
    quarn::Mutex lock;
    juce::String statusText QUARN_GUARDED_BY (lock);
    bool statusIsError QUARN_GUARDED_BY (lock) = false;
    juce::String failureReason QUARN_GUARDED_BY (lock);
    juce::int64 loadedAt QUARN_GUARDED_BY (lock) = 0;
    bool running QUARN_GUARDED_BY (lock) = false;
    std::atomic<int> references { 1 };
};
} // namespace quarn::hosting
