#include "LoadAttempt.h"
#include "state/MarrowickSettings.h"

// A build that took the host down while it was loading is not loaded again by itself. Every
// load records itself while the build's code runs (LoadRecord); a record still there when the
// processor next opens a target means that load never ended. Opening that same build as the
// processor starts (a new instance, a restored project, the remembered target) then fails as a
// load would, keeping the target's state and slot bindings waiting; a new build or the user's
// RELOAD loads it as usual.

namespace quarn::hosting
{
bool TargetHost::startTarget (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    LoadAttempt attempt;
    beginLoad (attempt, bundle, hostedState, keepSlotBindings);
    attempt.atStart = true;
    return runLoad (attempt);
}

bool TargetHost::isUnfinishedBuild (const LoadAttempt& attempt) const
{
    return LoadRecord::unfinishedLoadOf (MarrowickSettings::loadRecordFolder(), attempt.bundle, attempt.fingerprint);
}

bool TargetHost::refuseUnfinishedBuild (const LoadAttempt& attempt)
{
    return reportFailure (attempt, "Last load of " + attempt.bundle.getFileName() + " did not finish",
                          "The host stopped while this build was loading, so it is not loaded again by itself. "
                          "A new build, or RELOAD once this is dismissed, will try it again.");
}
} // namespace quarn::hosting
