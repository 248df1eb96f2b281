/*
 * Stores the new line, passes its contents to the reporter, and only then calls the listeners.
 */
#include "Status.h"

namespace quarn::hosting
{
void Status::set (Line newLine, juce::int64 loadedAtMillis, bool targetRuns)
{
    line = std::move (newLine);
    reporter.update (line.text, line.isError, line.reason, loadedAtMillis, targetRuns);
    tellStatusChanged();
}
} // namespace quarn::hosting
