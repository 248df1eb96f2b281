#include "PrivateCopy.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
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

    /** How a copy that ended with `failure` (empty: none) under `cancellation` went. */
    CopyResult endOfCopy (const juce::File& copy, const juce::String& failure, const CopyCancellation* cancellation)
    {
        if (isCancelled (cancellation))
            return { {}, {}, true };

        if (failure.isNotEmpty())
            return { {}, failure, false };

        return { copy, {}, false };
    }

    //==============================================================================
    // Reasons, in words for the target's developer: files are named by their path inside the
    // bundle, as the developer laid it out.
    juce::String textOf (const fs::path& path)
    {
        return juce::String::fromUTF8 (path.c_str());
    }

    juce::String becauseOf (const fs::path& shownAs, int error)
    {
        return textOf (shownAs) + ": " + juce::String (std::generic_category().message (error));
    }

    juce::String whatIsNotAFile (fs::file_type type)
    {
        if (type == fs::file_type::fifo)
            return "a named pipe";

        if (type == fs::file_type::socket)
            return "a socket";

        if (type == fs::file_type::block || type == fs::file_type::character)
            return "a device";

        if (type == fs::file_type::directory)
            return "a folder";

        return "neither a file, a folder nor a link";
    }

    juce::String whatIsNotAFile (mode_t mode)
    {
        if (S_ISFIFO (mode))                     return whatIsNotAFile (fs::file_type::fifo);
        if (S_ISSOCK (mode))                     return whatIsNotAFile (fs::file_type::socket);
        if (S_ISBLK (mode) || S_ISCHR (mode))    return whatIsNotAFile (fs::file_type::block);
        if (S_ISDIR (mode))                      return whatIsNotAFile (fs::file_type::directory);
        return whatIsNotAFile (fs::file_type::unknown);
    }

    juce::String linkReason (const fs::path& shownAs, const fs::path& target, const juce::String& why)
    {
        return textOf (shownAs) + " links to " + textOf (target) + why;
    }

    /** Why the link `shownAs`, saying `target`, leads to nothing that `error` let us read. */
    juce::String brokenLinkReason (const fs::path& shownAs, const fs::path& target, int error)
    {
        if (error == ENOENT)
            return linkReason (shownAs, target, ", which does not exist");

        if (error == ELOOP)
            return linkReason (shownAs, target, ", which is a loop of links");

        return linkReason (shownAs, target, ": " + juce::String (std::generic_category().message (error)));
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

        /** Copies `source` whole to the new file `destination`. Returns why it could not,
            naming the file `shownAs`; nothing when it did, or when it was cancelled. Nothing of
            `destination` is left unless it was copied. */
        juce::String copy (const fs::path& source, const fs::path& destination, const fs::path& shownAs)
        {
            bool created = false;
            const auto failure = copyInto (source.c_str(), destination.c_str(), shownAs, created);

            if (created && (failure.isNotEmpty() || isCancelled (cancellation)))
                ::unlink (destination.c_str());

            return failure;
        }

    private:
        juce::String copyInto (const char* source, const char* destination, const fs::path& shownAs, bool& created)
        {
            // Opening a named pipe to read would wait for a writer: opened without waiting, it
            // shows for what it is.
            FileDescriptor in (::open (source, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};

            if (! in.isOpen() || ::fstat (in.get(), &info) != 0)
                return becauseOf (shownAs, errno);

            if (! S_ISREG (info.st_mode))
                return textOf (shownAs) + " is " + whatIsNotAFile (info.st_mode) + ", not a file";

            FileDescriptor out (::open (destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
            created = out.isOpen();

            if (! created)
                return becauseOf (shownAs, errno);

            for (;;)
            {
                if (isCancelled (cancellation))
                    return {};

                const auto got = ::read (in.get(), buffer.data(), buffer.size());

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0 || (got > 0 && ! writeAll (out.get(), buffer.data(), (size_t) got)))
                    return becauseOf (shownAs, errno);

                if (got == 0)
                    break;
            }

            // The source's permissions, as a file copy keeps them.
            if (::fchmod (out.get(), info.st_mode & 07777) != 0 || ! out.close())
                return becauseOf (shownAs, errno);

            return {};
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
        TreeCopy (const fs::path& destinationRoot, const CopyCancellation* cancellationToFollow)
            : destination (destinationRoot), cancellation (cancellationToFollow), fileCopy (cancellationToFollow)
        {
        }

        /** Whether everything was copied; if not, failure says why, or the copy was cancelled. */
        bool copyFolderContents (const fs::path& folder, const fs::path& into, const fs::path& linkRoot)
        {
            std::error_code error;
            const auto canonicalFolder = fs::canonical (folder, error);

            if (error)
                return fail (becauseOf (shownAs (into), error.value()));

            foldersOnTheWay.push_back (canonicalFolder);

            for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
            {
                if (! copyEntry (*it, into / it->path().filename(), linkRoot))
                    return false;
            }

            foldersOnTheWay.pop_back();
            return ! error || fail (becauseOf (shownAs (into), error.value()));
        }

        juce::String failure;

    private:
        bool copyEntry (const fs::directory_entry& entry, const fs::path& copied, const fs::path& linkRoot)
        {
            if (isCancelled (cancellation))
                return false;

            std::error_code error;
            const auto type = entry.symlink_status (error).type();

            if (error)
                return fail (becauseOf (shownAs (copied), error.value()));

            if (type == fs::file_type::directory)
                return createFolder (copied) && copyFolderContents (entry.path(), copied, linkRoot);

            if (type == fs::file_type::regular)
                return copyFile (entry.path(), copied);

            // Pipes, sockets and devices: reading one could block for ever.
            if (type != fs::file_type::symlink)
                return fail (textOf (shownAs (copied)) + " is " + whatIsNotAFile (type) + ", not a file");

            const auto target = fs::read_symlink (entry.path(), error);

            if (error)
                return fail (becauseOf (shownAs (copied), error.value()));

            if (isLinkWithinBundle (entry.path(), target, linkRoot))
            {
                fs::create_symlink (target, copied, error);
                return ! error || fail (becauseOf (shownAs (copied), error.value()));
            }

            return copyWhatTheLinkNames (entry.path(), target, copied);
        }

        bool copyWhatTheLinkNames (const fs::path& link, const fs::path& target, const fs::path& copied)
        {
            std::error_code error;
            const auto named = fs::canonical (link, error); // fails for a broken or looping chain

            if (error)
                return fail (brokenLinkReason (shownAs (copied), target, error.value()));

            const auto type = fs::status (named, error).type();

            if (error)
                return fail (brokenLinkReason (shownAs (copied), target, error.value()));

            if (type == fs::file_type::regular)
                return copyFile (named, copied);

            if (type != fs::file_type::directory)
                return fail (linkReason (shownAs (copied), target, ", which is " + whatIsNotAFile (type) + ", not a file"));

            // A folder the walk is inside of, or one holding the whole bundle, would be copied
            // into itself for ever.
            if (holdsAFolderOnTheWay (named))
                return fail (linkReason (shownAs (copied), target, ", which holds the link itself"));

            return createFolder (copied) && copyFolderContents (named, copied, named);
        }

        bool createFolder (const fs::path& copied)
        {
            std::error_code error;
            return (fs::create_directory (copied, error) && ! error) || fail (becauseOf (shownAs (copied), error.value()));
        }

        bool copyFile (const fs::path& source, const fs::path& copied)
        {
            const auto fileFailure = fileCopy.copy (source, copied, shownAs (copied));
            return fileFailure.isEmpty() ? ! isCancelled (cancellation) : fail (fileFailure);
        }

        bool holdsAFolderOnTheWay (const fs::path& folder) const
        {
            return std::any_of (foldersOnTheWay.begin(), foldersOnTheWay.end(), [&] (const fs::path& onTheWay)
            {
                const auto relative = onTheWay.lexically_relative (folder);
                return ! relative.empty() && *relative.begin() != "..";
            });
        }

        /** Where `copied` is in the user's bundle, through any link followed on the way. */
        fs::path shownAs (const fs::path& copied) const
        {
            return copied.lexically_relative (destination);
        }

        bool fail (const juce::String& why)
        {
            failure = why;
            return false;
        }

        fs::path destination;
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
    TreeCopy copy (pathOf (destination), cancellation);
    copy.copyFolderContents (root, pathOf (destination), root);
    return endOfCopy (destination, copy.failure, cancellation);
}

CopyResult copyRegularFile (const juce::File& source, const juce::File& destination, const CopyCancellation* cancellation)
{
    const auto failure = ChunkedFileCopy (cancellation).copy (pathOf (source), pathOf (destination), pathOf (source));
    return endOfCopy (destination, failure, cancellation);
}

CopyResult makePrivateCopy (const juce::File& bundle, const juce::File& hotreloadFolder, const CopyCancellation* cancellation)
{
    auto millis = juce::Time::currentTimeMillis();
    auto copy = hotreloadFolder.getChildFile (privateCopyName (bundle, millis));

    while (! claimFolder (copy))
    {
        const auto error = errno;

        if (! copy.exists())
            return { {}, becauseOf (pathOf (hotreloadFolder), error), false };

        copy = hotreloadFolder.getChildFile (privateCopyName (bundle, ++millis));
    }

    const auto copied = bundle.isDirectory() ? copyBundleContents (bundle, copy, cancellation)
                                             : CopyResult { {}, bundle.getFileName() + " is no longer a folder", false };

    if (copied.copy == juce::File())
    {
        copy.deleteRecursively (false);
        return copied;
    }

    renameBinaryAfterCopy (bundle, copy);
    copy.setLastModificationTime (juce::Time::getCurrentTime());
    return copied;
}
} // namespace quarn::hosting
