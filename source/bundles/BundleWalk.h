#pragma once

#include "CopyCancellation.h"
#include "FileSystem.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::hosting
{
/** Walks a bundle's tree the way its private copy takes it, so that the copy and the build
    watcher's fingerprint see the same files:

    - a symbolic link that stays inside the tree it is found in (a relative target that never
      climbs above the tree's root, even on its way) is met as a link and not followed, since
      what it names is walked anyway;
    - any other link is followed, and the file or folder it names is met in its place, by the
      path through the link; inside a followed folder, that folder is the tree;
    - a followed link that leads nowhere, or to a folder holding one the walk is in (a loop, or
      the bundle itself), ends the walk with a refusal;
    - so does a followed folder that holds Marrowick's own data folder (where the copies go: a
      link to the home folder would otherwise copy the copy into itself), and a tree of more
      than maxEntries entries or maxBytes bytes of files, where the walk stops.

    A refusal says why in words for the target's developer, naming files by their path inside
    the bundle. The build watch walks again whenever anything changes, so an entry costs one
    stat(), a link a readlink() more and a followed folder a realpath(); a folder costs nothing,
    since the directory listing says what it is.

    Runs on the thread that calls it; a CopyCancellation stops it from any other.
*/
class BundleWalk
{
public:
    /** Something the walk met that it does not walk into: a file, a link it keeps, a link it
        followed to a file, anything else the file system holds (a pipe, a socket, a device),
        or an entry that went between the listing and its stat(). */
    struct Item
    {
        const std::string& path;                 ///< as walked, through the links followed on the way
        std::size_t bundleLength;                ///< of the bundle's own path, which `path` starts with
        const fileSystem::Details* details;      ///< what the file system says of it, following links; null when it says nothing
        const std::filesystem::path* linkTarget; ///< for a link, what it says; null for anything else
        bool keptAsLink;                         ///< a link that stays inside the tree, not followed

        /** `path` from the bundle: where a copy puts it, and how reasons name it. Made on
            request, since the fingerprint never asks. */
        std::filesystem::path inBundle() const { return path.substr (bundleLength + 1); }
    };

    /** Told of what the walk meets, in the order met. Each returns why the walk must end
        there, or nothing to go on. */
    class Visitor
    {
    public:
        virtual ~Visitor() = default;

        /** A folder, or a link followed to one, is about to be walked. */
        virtual juce::String enterFolder (const std::filesystem::path& inBundle) = 0;

        virtual juce::String visit (const Item& item) = 0;

        /** A link at `path` (as walked) that says `target` and leads out of the tree it is in
            is about to be followed, or found to lead nowhere. Told before anything is read
            through it, so that a watch of where it leads misses nothing the walk would see. */
        virtual void leavingTheTree (const std::string& path, const std::filesystem::path& target)
        {
            (void) path;
            (void) target;
        }
    };

    /** How a walk ended. */
    struct Outcome
    {
        juce::String refusal;   ///< why it ended before the end; empty when it did not, or was cancelled
        bool cancelled = false; ///< its CopyCancellation stopped it
    };

    /** The most files, folders and links one bundle's tree may hold, and the most bytes its
        files may take, links followed. Far more than any plug-in bundle holds, yet small
        enough that a link to a tree no bundle is (a home folder, a whole disk) costs the
        fingerprint no more than the largest bundle does, and that its copy
        neither fills the disk nor runs for minutes. */
    static constexpr int maxEntries = 10000;
    static constexpr juce::int64 maxBytes = (juce::int64) 4 << 30; // whole GiB, as reasons tell it

    /** A walk of the folder `bundle` that refuses to follow a link into a folder holding
        `ownDataFolder`, and which `cancellation` (none: nothing) can stop before any entry. */
    BundleWalk (std::filesystem::path bundle, std::filesystem::path ownDataFolder, const CopyCancellation* cancellation);

    /** Walks everything inside the bundle. */
    Outcome walk (Visitor& visitor);

    /** Walks everything inside the bundle's folder `name`, or the folder a link of that name
        leads to, and nothing when it is no folder; the visitor is not told of that folder
        itself. What the fingerprint covers: Contents. */
    Outcome walkFolder (const std::string& name, Visitor& visitor);

private:
    bool walkFolderAt (std::string& path, int depth, Visitor& visitor);
    bool walkEntry (std::string& path, std::string_view name, fileSystem::Kind kind, int depth, Visitor& visitor);
    bool walkLink (std::string& path, int depth, Visitor& visitor);
    bool enterFolder (std::string& path, std::filesystem::path resolved, int depth, Visitor& visitor);
    bool mayFollowInto (const std::filesystem::path& resolved, const std::string& link, const std::filesystem::path& target);
    std::filesystem::path inBundle (const std::string& path) const;
    bool holdsAFolderOnTheWay (const std::filesystem::path& resolved) const;
    bool visit (const Item& item, Visitor& visitor);
    bool refuseTooLarge (const juce::String& reason);
    bool refuse (const juce::String& reason);
    const std::filesystem::path& resolvedOwnDataFolder();
    Outcome outcome() const;

    std::filesystem::path bundle;
    std::size_t bundleLength;
    std::filesystem::path ownDataFolder;
    std::optional<std::filesystem::path> ownDataFolderResolved; ///< found when a link is first followed
    const CopyCancellation* cancellation;

    /** The folders the walk is in, from the bundle down, each as realpath() gives it. */
    std::vector<std::filesystem::path> way;

    /** The followed links the walk is in, outermost first, as the bundle names them. */
    std::vector<std::filesystem::path> followedLinks;

    int entries = 0;
    juce::int64 bytes = 0;
    juce::String refusal;
};

/** Why a tree of more than BundleWalk::maxBytes bytes of files is not copied. */
juce::String reasonForTooManyBytes();

/** "`inBundle`: " and the system's words for `error`. */
juce::String reasonForError (const std::filesystem::path& inBundle, int error);

/** Why `item`, which the file system says is something else than a file, is not copied: "… is a named
    pipe, not a file", or for a link "… links to …, which is a named pipe, not a file". */
juce::String reasonForNotAFile (const BundleWalk::Item& item);

/** Why `inBundle`, which the file system says is a `kind`, is not copied as a file. */
juce::String reasonForNotAFile (const std::filesystem::path& inBundle, fileSystem::Kind kind);

/** "`inBundle` links to `target`" followed by `why`. */
juce::String reasonForLink (const std::filesystem::path& inBundle, const std::filesystem::path& target, const juce::String& why);
} // namespace quarn::hosting
