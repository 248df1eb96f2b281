#pragma once

#include <juce_core/juce_core.h>

namespace quarn::hosting
{
/** Where Marrowick keeps its data, shared by both builds (the private copies, the records of
    loads under way, the settings files), and this build's settings file there. Plain functions
    of the file system: every call looks afresh, and any thread may call them.
*/
struct MarrowickSettings
{
    /** The per-user folder both builds share. Never created here. */
    static juce::File getDataDirectory();

    /** Where the private copies of targets go, inside the data directory. */
    static juce::File getHotreloadFolder();

    /** The data directory of a plug-in whose executable is `executable`: the per-user
        application data folder for one inside a ".vst3" bundle, otherwise a "Marrowick Data"
        folder beside the executable. */
    static juce::File dataDirectoryFor (const juce::File& executable);

    /** The folder of the data directory where loads under way are recorded (LoadRecord.h). */
    static juce::File loadRecordFolder();

    /** This build's settings file inside the data directory. */
    static juce::File getSettingsFile();

    /** The value stored under `key` in this build's settings file, or an empty string. */
    static juce::String read (const juce::String& key);

    /** Stores `value` under `key` in this build's settings file; an empty value removes the
        key. A setting that cannot be written is silently lost. */
    static void write (const juce::String& key, const juce::String& value);

    /** Remembers the bundle a fresh instance opens; an empty file forgets it. */
    static void rememberTarget (const juce::File& bundle);
};
} // namespace quarn::hosting
