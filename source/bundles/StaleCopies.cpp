/*
 * Ages private copies by modification time: one function deletes those past the limit, the other
 * renews the time of a copy in use, so it has to be called again well within that limit.
 */
#include "StaleCopies.h"

namespace quarn::hosting
{
void removeStaleCopies (const juce::File& hotreloadFolder, juce::Time now)
{
    if (! hotreloadFolder.isDirectory())
        return;

    const auto copies = hotreloadFolder.findChildFiles (juce::File::findDirectories, false, "*.vst3",
                                                        juce::File::FollowSymlinks::no);

    for (const auto& copy : copies)
    {
        // An unreadable time comes back as the epoch, which makes the copy old.
        const auto age = now.toMilliseconds() - copy.getLastModificationTime().toMilliseconds();

        // A time later than `now` gives a negative age, so that copy stays.
        if (age > staleCopyAgeMillis)
        {
            if (copy.isSymbolicLink())
                copy.deleteFile();
            else
                copy.deleteRecursively (false);
        }
    }
}

void keepCopyFresh (const juce::File& copy, juce::Time now)
{
    // However often this is called, the time is rewritten about once an hour.
    if (now - copy.getLastModificationTime() >= juce::RelativeTime::hours (1))
        copy.setLastModificationTime (now);
}
} // namespace quarn::hosting
