#include "PrivateCopy.h"

#include <filesystem>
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

    // A link is kept as a link when it stays inside the bundle: a relative target that, walked
    // from the link's folder, never climbs above the bundle, even on its way. Anything else
    // would make the copy depend on where it lives or on files outside it, which the next
    // build may be rewriting.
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

    bool copyEntry (const fs::directory_entry& entry, const fs::path& root, const fs::path& destination)
    {
        std::error_code error;
        const auto relative = entry.path().lexically_relative (root);
        const auto copied = destination / relative;
        const auto type = entry.symlink_status (error).type();

        if (error)
            return false;

        if (type == fs::file_type::directory)
            return fs::create_directory (copied, error) && ! error;

        if (type == fs::file_type::regular)
            return fs::copy_file (entry.path(), copied, fs::copy_options::none, error) && ! error;

        if (type == fs::file_type::symlink)
        {
            const auto target = fs::read_symlink (entry.path(), error);

            if (error || ! isLinkWithinBundle (entry.path(), target, root))
                return false;

            fs::create_symlink (target, copied, error);
            return ! error;
        }

        return false; // pipes, sockets and devices: reading one could block forever
    }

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
    const auto target = pathOf (destination);
    std::error_code error;

    // Entries come parents first, and links to folders are never descended into.
    for (fs::recursive_directory_iterator it (root, fs::directory_options::none, error), end; it != end; it.increment (error))
    {
        if (error || ! copyEntry (*it, root, target))
            return false;
    }

    return ! error;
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
