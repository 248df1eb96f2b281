#include "ProcessIdentity.h"

#include <unistd.h>

// A process's identity as Linux tells it, from /proc.

namespace quarn::hosting
{
namespace
{
/** The start time of process `pid`, or -1 when there is no such process or it has ended and
    only waits for its parent to collect its exit status (a zombie). */
juce::int64 startTimeOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

    // The command name, in parentheses, may hold spaces and parentheses of its own.
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    const auto fields = juce::StringArray::fromTokens (afterName, " ", {});

    // After the name come the state (field 3) and the rest: the start time is field 22.
    constexpr int startTimeIndex = 22 - 3;

    if (stat.isEmpty() || fields.size() <= startTimeIndex || fields[0] == "Z" || fields[0] == "X")
        return -1;

    return fields[startTimeIndex].getLargeIntValue();
}

/** This boot of the machine: process ids and start times begin again at every boot. */
const juce::String& thisBoot()
{
    static const auto bootId = juce::File ("/proc/sys/kernel/random/boot_id").loadFileAsString().trim();
    return bootId;
}
} // namespace

//==============================================================================
ProcessIdentity ProcessIdentity::current()
{
    static const auto self = of ((int) ::getpid());
    return self;
}

ProcessIdentity ProcessIdentity::of (int pid)
{
    return { pid, startTimeOf (pid), thisBoot() };
}

bool ProcessIdentity::isRunning() const
{
    return pid > 0 && (bootId.isEmpty() || bootId == thisBoot()) && startTimeOf (pid) == startTime;
}
} // namespace quarn::hosting
