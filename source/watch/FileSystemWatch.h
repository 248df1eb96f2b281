#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace quarn::hosting
{
/** What the system tells of changes in folders: each watched folder reports what happens to
    its own entries (not deeper: a folder below is a watch of its own) and to itself. A thin
    layer over the platform's notification (inotify on Linux; one file per platform, chosen by
    the build): it does what the system does and says why it failed in the system's words.
    What to watch, what an event means and when to fall back to looking for oneself are
    BundleWatch's.

    Threads: one thread watches and waits; wake() may come from any other.
*/
class FileSystemWatch
{
public:
    /** Names one watched folder, as the system numbers it. The same folder reached by two paths
        (through a link, say) has the same id. */
    using FolderId = int;
    static constexpr FolderId noFolder = -1;

    /** What watchFolder() did. */
    struct Added
    {
        enum class Outcome
        {
            watched,
            missing,      ///< no folder there (nothing, or something else than a folder)
            limitReached, ///< the system watches no more folders for this user
            failed        ///< anything else: see `failure`
        };

        Outcome outcome = Outcome::failed;
        FolderId id = noFolder;

        /** False for a file system whose changes made elsewhere reach nobody here (a network
            mount, a FUSE mount): its folder is watched, but a build written to it from another
            machine sends nothing. */
        bool sendsEvents = true;

        juce::String failure; ///< the system's words, when not watched
    };

    /** One change. */
    struct Event
    {
        FolderId folder = noFolder;
        std::string name;        ///< the entry that changed; empty when it is the folder itself
        bool folderGone = false; ///< the folder went (deleted, moved away, unmounted): its watch ended
    };

    /** What one wait() returned. */
    struct Events
    {
        std::vector<Event> events;
        bool overflowed = false; ///< the system dropped events: anything may have changed
    };

    virtual ~FileSystemWatch() = default;

    /** The platform's watch. One whose system refuses to watch at all (no notification
        instances left for the user, say) still waits and wakes; each watchFolder() then says
        why it watches nothing. */
    static std::unique_ptr<FileSystemWatch> create();

    /** Starts watching the folder at `path` (links in it followed), or says why not. Watching
        a folder already watched gives its id again. */
    virtual Added watchFolder (const std::string& path) = 0;

    /** Stops watching `folder`; one the system has ended already is left alone. */
    virtual void unwatchFolder (FolderId folder) = 0;

    /** Waits up to `timeoutMillis` (negative: for as long as it takes) for changes, or for
        wake(), and returns the changes there were. */
    virtual Events wait (int timeoutMillis) = 0;

    /** Ends a wait() under way, or the next one: at once, or within a moment where the system
        has left no means to wake it. Any thread. */
    virtual void wake() = 0;
};
} // namespace quarn::hosting
