#include "PrivateCopy.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    bool isCancelled (const CopyCancellation* cancellation) noexcept
    {
        return cancellation != nullptr && cancellation->isCancelled();
    }

    /** Closes the file descriptor it was given when it goes. */
    class FileDescriptor
    {
    public:
        explicit FileDescriptor (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}
        ~FileDescriptor() { if (descriptor >= 0) ::close (descriptor); }

        int get() const noexcept { return descriptor; }
        bool isOpen() const noexcept { return descriptor >= 0; }

        /** Closes it now: whether everything written reached the file. */
        bool close() noexcept { return ::close (std::exchange (descriptor, -1)) == 0; }

    private:
        int descriptor;

        JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
    };

    bool writeAll (int descriptor, const char* data, size_t size) noexcept
    {
        while (size > 0)
        {
            const auto written = ::write (descriptor, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Copies regular files a chunk at a time (see copyRegularFile()), reusing one buffer. */
    class ChunkedFileCopy
    {
    public:
        explicit ChunkedFileCopy (const CopyCancellation* cancellationToFollow)
            : cancellation (cancellationToFollow), buffer (chunkSize)
        {
        }

        /** Whether `source` was copied whole to the new file `destination`; otherwise nothing
            of `destination` is left. */
        bool copy (const char* source, const char* destination)
        {
            bool created = false;

            if (copyInto (source, destination, created))
                return true;

            if (created)
                ::unlink (destination);

            return false;
        }

    private:
        bool copyInto (const char* source, const char* destination, bool& created)
        {
            // Opening a named pipe to read would wait for a writer: opened without waiting, it
            // shows for what it is.
            FileDescriptor in (::open (source, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};

            if (! in.isOpen() || ::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
                return false;

            FileDescriptor out (::open (destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
            created = out.isOpen();

            if (! created)
                return false;

            for (;;)
            {
                if (isCancelled (cancellation))
                    return false;

                const auto got = ::read (in.get(), buffer.data(), buffer.size());

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0 || (got > 0 && ! writeAll (out.get(), buffer.data(), (size_t) got)))
                    return false;

                if (got == 0)
                    break;
            }

            // The source's permissions, as a file copy keeps them.
            return ::fchmod (out.get(), info.st_mode & 07777) == 0 && out.close();
        }

        // A cancellation waits for one chunk at most.
        static constexpr size_t chunkSize = 1 << 20;

        const CopyCancellation* cancellation;
        std::vector<char> buffer;
    };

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
        explicit TreeCopy (const CopyCancellation* cancellationToFollow)
            : cancellation (cancellationToFollow), fileCopy (cancellationToFollow)
        {
        }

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
            if (isCancelled (cancellation))
                return false;

            std::error_code error;
            const auto type = entry.symlink_status (error).type();

            if (error)
                return false;

            if (type == fs::file_type::directory)
                return fs::create_directory (copied, error) && ! error && copyFolderContents (entry.path(), copied, linkRoot);

            if (type == fs::file_type::regular)
                return fileCopy.copy (entry.path().c_str(), copied.c_str());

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
                return fileCopy.copy (named.c_str(), copied.c_str());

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

        const CopyCancellation* cancellation;
        ChunkedFileCopy fileCopy;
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

CopyResult copyBundleContents (const juce::File& source, const juce::File& destination, const CopyCancellation* cancellation)
{
    const auto root = pathOf (source);

    if (TreeCopy (cancellation).copyFolderContents (root, pathOf (destination), root))
        return { destination, false };

    return { {}, isCancelled (cancellation) };
}

CopyResult copyRegularFile (const juce::File& source, const juce::File& destination, const CopyCancellation* cancellation)
{
    if (ChunkedFileCopy (cancellation).copy (pathOf (source).c_str(), pathOf (destination).c_str()))
        return { destination, false };

    return { {}, isCancelled (cancellation) };
}

CopyResult makePrivateCopy (const juce::File& bundle, const juce::File& hotreloadFolder, const CopyCancellation* cancellation)
{
    auto millis = juce::Time::currentTimeMillis();
    auto copy = hotreloadFolder.getChildFile (privateCopyName (bundle, millis));

    while (! claimFolder (copy))
    {
        if (! copy.exists())
            return {};

        copy = hotreloadFolder.getChildFile (privateCopyName (bundle, ++millis));
    }

    const auto copied = bundle.isDirectory() ? copyBundleContents (bundle, copy, cancellation) : CopyResult {};

    if (copied.copy == juce::File())
    {
        copy.deleteRecursively (false);
        return copied;
    }

    renameBinaryAfterCopy (bundle, copy);
    copy.setLastModificationTime (juce::Time::getCurrentTime());
    return { copy, false };
}
} // namespace quarn::hosting
