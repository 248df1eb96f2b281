#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** A running process, told apart from a later one that got the same id: its id, the time it
    started, and the boot of the machine, as ids and start times begin again at every boot.
    What each is comes from the system: one file per platform (LinuxProcessIdentity.cpp reads
    the start time in clock ticks since boot, the 22nd field of /proc/<pid>/stat, and the boot
    from /proc/sys/kernel/random/boot_id). */
struct ProcessIdentity
{
    int pid = 0;
    juce::int64 startTime = 0;

    /** Empty when not known: records written before boots were recorded. */
    juce::String bootId;

    /** This process. */
    static ProcessIdentity current();

    /** The process that now has id `pid`; a start time of -1 when there is none. */
    static ProcessIdentity of (int pid);

    /** Whether this process is still running: it began in this boot (or its boot is not known),
        a process with its id runs, and that one started when this one did. */
    bool isRunning() const;
};
} // namespace quarn::hosting
