#include "PrivateCopy.h"

#include <algorithm>
#include <filesystem>
#include <vector>
#include <sys/stat.h>

namespace quarn::hosting
{
namespace
{
    namespace fs = std::filesystem;

    fs::path pathOf (const juce::File& file)
    {
        return fs::u8path (file.getFullPathName().toStdString());
    }

    /** Creates `folder` only if nothing has that name yet, so that two instances copying in
        the same millisecond never share a folder. */
    bool claimFolder (const juce::File& folder)
    {
       #if JUCE_WINDOWS
        return ! folder.exists() && folder.createDirectory().wasOk();
       #else
        return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0;
       #endif
    }

    // A link is kept as a link when it stays inside the tree being copied: a relative target
    // that, walked from the link's folder, never climbs above the tree's root, even on its way.
    // Anything else would make the copy depend on where it lives or on files outside it.
    bool isLinkWithinBundle (const fs::path& link, const fs::path& target, const fs::path& root)
    {
        if (target.empty() || target.is_absolute())
            return false;

        std::ptrdiff_t depth = 0; // folders between the bundle and where the walk has got to

        for (const auto& part : link.parent_path().lexically_relative (root))
            if (part != ".")
                ++depth;

        for (const auto& part : target)
        {
            if (part == "..")
                --depth;
            else if (part != "." && ! part.empty())
                ++depth;

            if (depth < 0)
                return false;
        }

        return true;
    }

    /** Copies a bundle's tree into its private copy. Links that stay inside the tree they are
        found in are kept as links; any other link is followed and what it names is copied in
        its place, as a build output linked into the bundle must be, so that the copy never
        depends on files the next build rewrites. */
    class TreeCopy
    {
    public:
        bool copyFolderContents (const fs::path& folder, const fs::path& into, const fs::path& linkRoot)
        {
            std::error_code error;
            const auto canonicalFolder = fs::canonical (folder, error);

            if (error)
                return false;

            foldersOnTheWay.push_back (canonicalFolder);

            for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
            {
                if (! copyEntry (*it, into / it->path().filename(), linkRoot))
                    return false;
            }

            foldersOnTheWay.pop_back();
            return ! error;
        }

    private:
        bool copyEntry (const fs::directory_entry& entry, const fs::path& copied, const fs::path& linkRoot)
        {
            std::error_code error;
            const auto type = entry.symlink_status (error).type();

            if (error)
                return false;

            if (type == fs::file_type::directory)
                return fs::create_directory (copied, error) && ! error && copyFolderContents (entry.path(), copied, linkRoot);

            if (type == fs::file_type::regular)
                return fs::copy_file (entry.path(), copied, fs::copy_options::none, error) && ! error;

            if (type != fs::file_type::symlink)
                return false; // pipes, sockets and devices: reading one could block forever

            const auto target = fs::read_symlink (entry.path(), error);

            if (error)
                return false;

            if (isLinkWithinBundle (entry.path(), target, linkRoot))
            {
                fs::create_symlink (target, copied, error);
                return ! error;
            }

            return copyWhatTheLinkNames (entry.path(), copied);
        }

        bool copyWhatTheLinkNames (const fs::path& link, const fs::path& copied)
        {
            std::error_code error;
            const auto named = fs::canonical (link, error); // fails for a broken or looping chain

            if (error)
                return false;

            const auto type = fs::status (named, error).type();

            if (error)
                return false;

            if (type == fs::file_type::regular)
                return fs::copy_file (named, copied, fs::copy_options::none, error) && ! error;

            // A folder the walk is inside of, or one holding the whole bundle, would be copied
            // into itself for ever.
            if (type != fs::file_type::directory || holdsAFolderOnTheWay (named))
                return false;

            return fs::create_directory (copied, error) && ! error && copyFolderContents (named, copied, named);
        }

        bool holdsAFolderOnTheWay (const fs::path& folder) const
        {
            return std::any_of (foldersOnTheWay.begin(), foldersOnTheWay.end(), [&] (const fs::path& onTheWay)
            {
                const auto relative = onTheWay.lexically_relative (folder);
                return ! relative.empty() && *relative.begin() != "..";
            });
        }

        std::vector<fs::path> foldersOnTheWay;
    };

    void renameBinaryAfterCopy (const juce::File& bundle, const juce::File& copy)
    {
        for (const auto& platformFolder : copy.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux",
                                                                                         juce::File::FollowSymlinks::no))
        {
            const auto binary = platformFolder.getChildFile (bundle.getFileNameWithoutExtension() + ".so");

            if (binary.existsAsFile())
                binary.moveFileTo (platformFolder.getChildFile (copy.getFileNameWithoutExtension() + ".so"));
        }
    }
} // namespace

juce::String privateCopyName (const juce::File& bundle, juce::int64 millis)
{
    return bundle.getFileNameWithoutExtension() + " " + juce::String (millis) + ".vst3";
}

bool copyBundleContents (const juce::File& source, const juce::File& destination)
{
    const auto root = pathOf (source);
    return TreeCopy().copyFolderContents (root, pathOf (destination), root);
}

juce::File makePrivateCopy (const juce::File& bundle, const juce::File& hotreloadFolder)
{
    auto millis = juce::Time::currentTimeMillis();
    auto copy = hotreloadFolder.getChildFile (privateCopyName (bundle, millis));

    while (! claimFolder (copy))
    {
        if (! copy.exists())
            return {};

        copy = hotreloadFolder.getChildFile (privateCopyName (bundle, ++millis));
    }

    if (! bundle.isDirectory() || ! copyBundleContents (bundle, copy))
    {
        copy.deleteRecursively (false);
        return {};
    }

    renameBinaryAfterCopy (bundle, copy);
    copy.setLastModificationTime (juce::Time::getCurrentTime());
    return copy;
}
} // namespace quarn::hosting
