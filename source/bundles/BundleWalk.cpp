/*
 * Walks a bundle's folders recursively and hands what it meets to a Visitor, which may end the
 * walk by returning a reason. One path string is grown and cut back along the way, while the
 * resolved folders the walk is in and the links it followed are kept as stacks. Inner steps return
 * false to stop, and the stored refusal or the cancellation then tells why once the recursion has
 * unwound. Links are judged first by their text alone, and only those leaving their tree are
 * resolved and checked for loops. The free functions at both ends word the refusals.
 */
#include "BundleWalk.h"
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

namespace quarn::hosting
{
namespace
{
    namespace fs = std::filesystem;

    juce::String textOf (const fs::path& path)
    {
        return juce::String::fromUTF8 (path.c_str());
    }

    juce::String systemWordsFor (int error)
    {
        return std::generic_category().message (error);
    }

    juce::String kindOf (fileSystem::Kind kind)
    {
        switch (kind)
        {
            case fileSystem::Kind::namedPipe: return "a named pipe";
            case fileSystem::Kind::socket:    return "a socket";
            case fileSystem::Kind::device:    return "a device";
            case fileSystem::Kind::folder:    return "a folder";
            case fileSystem::Kind::unknown:
            case fileSystem::Kind::file:
            case fileSystem::Kind::link:
            case fileSystem::Kind::other:     break;
        }

        return "neither a file, a folder nor a link";
    }

    /** Why the link `inBundle`, saying `target`, leads to nothing that `error` let us read. */
    juce::String reasonForBrokenLink (const fs::path& inBundle, const fs::path& target, int error)
    {
        if (std::error_code (error, std::generic_category()) == std::errc::no_such_file_or_directory)
            return reasonForLink (inBundle, target, ", which does not exist");

        if (std::error_code (error, std::generic_category()) == std::errc::too_many_symbolic_link_levels)
            return reasonForLink (inBundle, target, ", which is a loop of links");

        return reasonForLink (inBundle, target, ": " + systemWordsFor (error));
    }

    // How deep below the tree's root a link's target ends, walked part by part from the link's
    // folder, `depth` folders below the root; -1 when it is absolute or climbs above the root
    // on its way. A link that leaves would make the copy depend on where it lives, or on files
    // outside it.
    int depthWithinTree (int depth, const fs::path& target)
    {
        // The target is judged by its text alone, without asking the file system. From depth 1,
        // "../Resources/a" goes 0, 1, 2 and stays inside; "../../b/c" reaches -1 at its second
        // part and is out, even if it would lead back in.
        if (target.empty() || target.is_absolute())
            return -1;

        for (const auto& part : target)
        {
            if (part == "..")
                --depth;
            else if (part != "." && ! part.empty())
                ++depth;

            if (depth < 0)
                return -1;
        }

        return depth;
    }

    juce::String withThousandsSeparated (juce::int64 number)
    {
        auto text = juce::String (number);

        // Commas go in from the right, so the positions still to come stay valid: 10000 has five
        // digits, gets one at index 2 to read "10,000", and the next index, -1, ends the loop.
        for (auto i = text.length() - 3; i > 0; i -= 3)
            text = text.substring (0, i) + "," + text.substring (i);

        return text;
    }

    /** Whether `folder` is `other` or holds it; both as realpath() gives them. */
    bool holds (const fs::path& folder, const fs::path& other)
    {
        // For "/a/b", the path "/a/b/c" gives "c" and "/a/b" itself gives ".", so both are held;
        // "/a/x" gives "../x" and is not. An empty result means no relative path exists between
        // the two.
        const auto relative = other.lexically_relative (folder);
        return ! relative.empty() && *relative.begin() != "..";
    }

} // namespace

//==============================================================================
BundleWalk::BundleWalk (fs::path bundleToWalk, fs::path ownData, const CopyCancellation* cancellationToFollow)
    : bundle (std::move (bundleToWalk)),
      bundleLength (bundle.native().size()),
      ownDataFolder (std::move (ownData)),
      cancellation (cancellationToFollow)
{
}

BundleWalk::Outcome BundleWalk::walk (Visitor& visitor)
{
    std::error_code error;
    // Only the stack of folders starts afresh here. The entry count, the byte count and the
    // refusal keep what an earlier walk by the same object left.
    way.assign (1, fs::canonical (bundle, error));

    auto path = bundle.native();

    if (error)
        refuse (reasonForError (bundle.filename(), error.value()));
    else
        walkFolderAt (path, 0, visitor);

    return outcome();
}

BundleWalk::Outcome BundleWalk::walkFolder (const std::string& name, Visitor& visitor)
{
    auto path = (bundle / name).native();
    std::error_code bundleError, error;
    way.assign (1, fs::canonical (bundle, bundleError));
    auto resolved = fs::canonical (path, error);
    std::error_code notALink;
    const auto linkTarget = fs::read_symlink (path, notALink);

    if (! notALink && depthWithinTree (0, linkTarget) < 0)
        visitor.leavingTheTree (path, linkTarget);

    // Gone, or gone since: nothing to walk.
    int statError = 0;

    if (const auto details = fileSystem::detailsOf (path, true, statError);
        ! details.has_value() || details->kind != fileSystem::Kind::folder || bundleError || error)
        return {};

    // A real folder lies one level below the root, so a link directly in it may climb one ".." and
    // still stay inside the bundle.
    auto depth = 1;

    // The folder is a link itself: one that stays inside the bundle is where it leads, as the
    // copy walks it; any other is followed as the copy follows it.
    if (resolved != way.back() / name)
    {
        // A link to "Versions/A" puts the walk at depth 2. A folder that is no link itself yet
        // resolves elsewhere counts as outside, like a link that leaves.
        depth = notALink ? -1 : depthWithinTree (0, linkTarget);

        if (depth < 0)
        {
            if (! mayFollowInto (resolved, path, linkTarget))
                return outcome();

            // Never popped during this walk, so a refusal for size names this link, whatever other
            // links were followed below it.
            followedLinks.push_back (name);
            depth = 0;
        }
    }

    // walkEntry builds the resolved paths of subfolders from the last element, so this must be in
    // place before the walk starts.
    way.push_back (std::move (resolved));
    walkFolderAt (path, depth, visitor);
    return outcome();
}

//==============================================================================
bool BundleWalk::walkFolderAt (std::string& path, int depth, Visitor& visitor)
{
    auto walked = true;

    const auto error = fileSystem::listFolder (path, [&] (std::string_view name, fileSystem::Kind kind)
    {
        // One path, grown and cut back entry by entry: the fingerprint walks thousands.
        const auto length = path.size();
        path.append ("/").append (name);
        walked = walkEntry (path, name, kind, depth, visitor);
        path.resize (length);
        return walked;
    });

    // The callback stopped the listing, so the refusal or cancellation is already recorded and
    // must not be overwritten with a listing error.
    if (! walked)
        return false;

    return error == 0 || refuse (reasonForError (inBundle (path), error));
}

bool BundleWalk::walkEntry (std::string& path, std::string_view name, fileSystem::Kind kind, int depth, Visitor& visitor)
{
    if (isCancelled (cancellation))
        return false;

    // Entry 10,000 still passes and the next one is refused. The count runs on through followed
    // folders, so it also bounds what links bring in.
    if (++entries > maxEntries)
        return refuseTooLarge ("the bundle holds more than " + withThousandsSeparated (maxEntries) + " files and folders");

    std::optional<fileSystem::Details> details;
    int error = 0;

    // Some file systems leave the kind out of their listings.
    if (kind == fileSystem::Kind::unknown)
    {
        // Asked without following links, so that a link still shows up as one and takes the branch
        // for links below.
        details = fileSystem::detailsOf (path, false, error);

        // An entry the system says nothing of is no refusal here: the visitor gets it with null
        // details and decides.
        if (! details.has_value())
            return visit ({ path, bundleLength, nullptr, nullptr, false }, visitor);

        kind = details->kind;
    }

    // The parent is already resolved and this is no link, so appending the name gives the real
    // path without another realpath().
    if (kind == fileSystem::Kind::folder)
        return enterFolder (path, way.back() / name, depth + 1, visitor);

    if (kind == fileSystem::Kind::link)
        return walkLink (path, depth, visitor);

    if (! details.has_value())
        details = fileSystem::detailsOf (path, true, error);

    return visit ({ path, bundleLength, details.has_value() ? &*details : nullptr, nullptr, false }, visitor);
}

bool BundleWalk::walkLink (std::string& path, int depth, Visitor& visitor)
{
    std::error_code error;
    const auto target = fs::read_symlink (path, error);

    if (error)
        return refuse (reasonForError (inBundle (path), error.value()));

    // Whether the target exists plays no part: a link that stays inside is visited even when
    // broken, then with null details.
    const auto keptAsLink = depthWithinTree (depth, target) >= 0;

    if (! keptAsLink)
        visitor.leavingTheTree (path, target);

    int statError = 0;
    const auto details = fileSystem::detailsOf (path, true, statError);

    if (keptAsLink)
        return visit ({ path, bundleLength, details.has_value() ? &*details : nullptr, &target, true }, visitor);

    if (! details.has_value())
        return refuse (reasonForBrokenLink (inBundle (path), target, statError));

    if (details->kind != fileSystem::Kind::folder)
        return visit ({ path, bundleLength, &*details, &target, false }, visitor);

    auto resolved = fs::canonical (path, error);

    if (error)
        return refuse (reasonForBrokenLink (inBundle (path), target, error.value()));

    if (! mayFollowInto (resolved, path, target))
        return false;

    // The link is listed while its folder is walked, so that a size refusal can name it. Depth
    // restarts at 0 because the followed folder is now the tree: a link "../x" directly in it
    // leaves.
    followedLinks.push_back (inBundle (path));
    const auto walked = enterFolder (path, std::move (resolved), 0, visitor);
    followedLinks.pop_back();
    return walked;
}

bool BundleWalk::enterFolder (std::string& path, fs::path resolved, int depth, Visitor& visitor)
{
    // The visitor is asked before the folder joins the stack, so a refusal leaves nothing to undo.
    if (const auto why = visitor.enterFolder (inBundle (path)); why.isNotEmpty())
        return refuse (why);

    way.push_back (std::move (resolved));
    const auto walked = walkFolderAt (path, depth, visitor);
    way.pop_back();
    return walked;
}

bool BundleWalk::mayFollowInto (const fs::path& resolved, const std::string& link, const fs::path& target)
{
    if (holds (resolved, resolvedOwnDataFolder()))
        return refuse (reasonForLink (inBundle (link), target, ", which holds Marrowick's own data folder"));

    // A folder the walk is in, or one holding it, would be walked, and copied into itself,
    // for ever.
    if (holdsAFolderOnTheWay (resolved))
        return refuse (reasonForLink (inBundle (link), target, ", which holds the link itself"));

    return true;
}

fs::path BundleWalk::inBundle (const std::string& path) const
{
    // The bundle's own folder goes by its name.
    if (path.size() <= bundleLength)
        return bundle.filename();

    return path.substr (bundleLength + 1);
}

bool BundleWalk::holdsAFolderOnTheWay (const fs::path& resolved) const
{
    // Folders already left are off the stack, so two links to the same folder are both followed;
    // only one that holds a folder still being walked is refused.
    return std::any_of (way.begin(), way.end(), [&] (const fs::path& onTheWay) { return holds (resolved, onTheWay); });
}

const fs::path& BundleWalk::resolvedOwnDataFolder()
{
    // It need not exist yet: then the folders that will hold it are known.
    if (! ownDataFolderResolved.has_value())
    {
        std::error_code error;
        // Resolves the part that exists and appends the rest. Links in the existing part must be
        // resolved, since the result is compared with realpath() results.
        auto resolved = fs::weakly_canonical (ownDataFolder, error);
        ownDataFolderResolved = error ? ownDataFolder.lexically_normal() : std::move (resolved);
    }

    return *ownDataFolderResolved;
}

bool BundleWalk::visit (const Item& item, Visitor& visitor)
{
    // A kept link adds nothing, as its target is counted where it is walked. A file reached by a
    // followed link counts each time it is met.
    if (item.details != nullptr && item.details->kind == fileSystem::Kind::file && ! item.keptAsLink)
    {
        bytes += item.details->size;

        if (bytes > maxBytes)
            return refuseTooLarge (reasonForTooManyBytes());
    }

    const auto why = visitor.visit (item);
    // Cancellation is checked again here because the visit itself may have taken long; false
    // without a refusal is then reported as cancelled.
    return why.isEmpty() ? ! isCancelled (cancellation) : refuse (why);
}

bool BundleWalk::refuseTooLarge (const juce::String& reason)
{
    // Where the walk went astray, when a link took it there.
    if (! followedLinks.empty())
        return refuse (reason + ", counting what " + textOf (followedLinks.front()) + " links to");

    return refuse (reason);
}

bool BundleWalk::refuse (const juce::String& reason)
{
    // Returning false lets callers record the reason and stop in one statement.
    refusal = reason;
    return false;
}

BundleWalk::Outcome BundleWalk::outcome() const
{
    // Cancellation comes first: a refusal found in the same walk is dropped, and a walk that had
    // just finished still counts as cancelled.
    if (isCancelled (cancellation))
        return { {}, true };

    return { refusal, false };
}

//==============================================================================
juce::String reasonForError (const fs::path& inBundle, int error)
{
    return textOf (inBundle) + ": " + systemWordsFor (error);
}

juce::String reasonForNotAFile (const BundleWalk::Item& item)
{
    // Null details are worded like an unlisted kind: "neither a file, a folder nor a link".
    const auto kind = kindOf (item.details != nullptr ? item.details->kind : fileSystem::Kind::other);

    if (item.linkTarget != nullptr)
        return reasonForLink (item.inBundle(), *item.linkTarget, ", which is " + kind + ", not a file");

    return textOf (item.inBundle()) + " is " + kind + ", not a file";
}

juce::String reasonForNotAFile (const fs::path& inBundle, fileSystem::Kind kind)
{
    return textOf (inBundle) + " is " + kindOf (kind) + ", not a file";
}

juce::String reasonForLink (const fs::path& inBundle, const fs::path& target, const juce::String& why)
{
    return textOf (inBundle) + " links to " + textOf (target) + why;
}

juce::String reasonForTooManyBytes()
{
    // The shift turns bytes into whole GiB: 4 << 30 gives 4.
    return "the bundle holds more than " + juce::String (BundleWalk::maxBytes >> 30) + " GiB";
}
} // namespace quarn::hosting
