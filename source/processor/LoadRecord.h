#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** A running process, told apart from a later one that got the same id: its id and its start
    time in clock ticks since boot (the 22nd field of /proc/<pid>/stat). */
struct ProcessIdentity
{
    int pid = 0;
    juce::int64 startTime = 0;

    /** This process. */
    static ProcessIdentity current();

    /** The process that now has id `pid`; a start time of -1 when there is none. */
    static ProcessIdentity of (int pid);

    /** Whether this process is still running: one with the id is, and it started when this one
        did. */
    bool isRunning() const;
};

/** A record, in the folder of such records in the data directory, that a load of one build of a
    target bundle is under way in one process: from before the framework first runs anything of
    the build until the load has ended, either way. The host stopping during the load (the build
    crashed it in its module initialisation, its factory, its constructor or its prepare) leaves
    the record behind, and the next start finds it: see unfinishedLoadOf().

    The record is a file of its own per load, named after the process and the load, so that
    loads at once, in one process or in several, never share one:

        <folder>/<pid>-<process start time>-<load number>.xml
        <MarrowickLoad bundle="/full/path/Target.vst3" fingerprint="3fa1c0de" pid="1234"
                       processStart="567890"/>

    Writing or removing a record may fail (a folder that cannot be written); the load goes on
    without it. Message thread.
*/
class LoadRecord
{
public:
    /** Records that this process loads `fingerprint` of `bundle`. */
    LoadRecord (const juce::File& folder, const juce::File& bundle, const juce::String& fingerprint);

    /** The load has ended: removes this record, and every record of an earlier load of the same
        bundle whose process is gone, as this load has now got further than those did. */
    ~LoadRecord();

    /** Writes a record for `process` and returns its file: what a load leaves behind if its
        process stops. */
    static juce::File write (const juce::File& folder, const juce::File& bundle, const juce::String& fingerprint,
                             const ProcessIdentity& process);

    /** Whether a load of `fingerprint` of `bundle` began in a process that has stopped since,
        without the load ending: the build took its host down. Records of a process still
        running are loads under way, never crashes. */
    static bool unfinishedLoadOf (const juce::File& folder, const juce::File& bundle, const juce::String& fingerprint);

private:
    juce::File folder, bundle, file;

    JUCE_DECLARE_NON_COPYABLE (LoadRecord)
};
} // namespace quarn::hosting
