#include "LoadAttempt.h"

// A build that took the host down while it was loading is not loaded again by itself. Every
// load records itself while the build's code runs (LoadRecord); a record still there when the
// processor next opens a target means that load never ended. Opening that same build as the
// processor starts (a new instance, a restored project, the remembered target) then fails as a
// load would, keeping the target's state and slot bindings waiting; a new build or the user's
// RELOAD loads it as usual.

juce::File MarrowickProcessor::loadRecordFolder()
{
    return getDataDirectory().getChildFile ("loading");
}

bool MarrowickProcessor::startTarget (const juce::File& bundle, const juce::MemoryBlock* hostedState, bool keepSlotBindings)
{
    LoadAttempt attempt;
    beginLoad (attempt, bundle, hostedState, keepSlotBindings);
    attempt.atStart = true;
    return runLoad (attempt);
}

bool MarrowickProcessor::isUnfinishedBuild (const LoadAttempt& attempt) const
{
    return quarn::hosting::LoadRecord::unfinishedLoadOf (loadRecordFolder(), attempt.bundle, attempt.fingerprint);
}

bool MarrowickProcessor::refuseUnfinishedBuild (const LoadAttempt& attempt)
{
    return reportFailure (attempt, "Last load of " + attempt.bundle.getFileName() + " did not finish",
                          "The host stopped while this build was loading, so it is not loaded again by itself. "
                          "A new build, or RELOAD once this is dismissed, will try it again.");
}
