#pragma once

#include "ProcessIdentity.h"

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** A record, in the folder of such records in the data directory, that a load of one build of a
    target bundle is under way in one process: from before the framework first runs anything of
    the build until the load has ended, either way. The host stopping during the load (the build
    crashed it in its module initialisation, its factory, its constructor or its prepare) leaves
    the record behind, and the next start finds it: see unfinishedLoadOf().

    The record is a file of its own per load, named after the process and a random part, and
    made only where no file of its name is: loads at once never share one, whether they run in
    one process or in several, in one build of Marrowick or in both builds in one host (each a
    module with its own copy of this code):

        <folder>/<pid>-<process start time>-<16 random hex digits>.xml
        <MarrowickLoad bundle="/full/path/Target.vst3" fingerprint="3fa1c0de" pid="1234"
                       processStart="567890" boot="0f2c6a1e-4b7d-4c1a-9e8f-3d5b2a7c9e10"/>

    A record without a boot (as written before boots were recorded) names its process by id and
    start time alone.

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
