#include "PrivateCopy.h"

#include "BundleWalk.h"
#include "FileCopy.h"
#include "FileSystem.h"

#include <filesystem>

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
        the same millisecond never share a folder: 0, or the system's error. */
    int claimFolder (const juce::File& folder)
    {
        return fileSystem::makeFolder (folder.getFullPathName().toStdString());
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

    /** Copies a bundle's tree, as BundleWalk walks it, into its private copy: a link the walk
        keeps is copied as a link, and what a followed link names is copied in its place, as a
        build output linked into the bundle must be, so that the copy never depends on files
        the next build rewrites. */
    class TreeCopy : public BundleWalk::Visitor
    {
    public:
        TreeCopy (fs::path destinationRoot, const CopyCancellation* cancellation)
            : destination (std::move (destinationRoot)), fileCopy (cancellation)
        {
        }

        juce::String enterFolder (const fs::path& inBundle) override
        {
            if (const auto error = fileSystem::makeFolder ((destination / inBundle).string()); error != 0)
                return reasonForError (inBundle, error);

            return {};
        }

        juce::String visit (const BundleWalk::Item& item) override
        {
            const auto inBundle = item.inBundle();
            const auto copied = destination / inBundle;

            if (item.keptAsLink)
            {
                if (const auto error = fileSystem::makeLink (item.linkTarget->string(), copied.string()); error != 0)
                    return reasonForError (inBundle, error);

                return {};
            }

            // Pipes, sockets and devices: opening one could block for ever, or do worse.
            if (item.details != nullptr && item.details->kind != fileSystem::Kind::file)
                return reasonForNotAFile (item);

            return fileCopy.copy (item.path, copied, inBundle);
        }

    private:
        fs::path destination;
        FileCopy fileCopy;
    };

    CopyResult copyTree (const juce::File& source, const juce::File& destination, const juce::File& ownDataFolder,
                         const CopyCancellation* cancellation)
    {
        TreeCopy copy (pathOf (destination), cancellation);
        const auto walked = BundleWalk (pathOf (source), pathOf (ownDataFolder), cancellation).walk (copy);
        return endOfCopy (destination, walked.refusal, cancellation);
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

CopyResult copyBundleContents (const juce::File& source, const juce::File& destination, const CopyCancellation* cancellation)
{
    return copyTree (source, destination, destination, cancellation);
}

CopyResult copyRegularFile (const juce::File& source, const juce::File& destination, const CopyCancellation* cancellation)
{
    const auto failure = FileCopy (cancellation).copy (pathOf (source), pathOf (destination), pathOf (source));
    return endOfCopy (destination, failure, cancellation);
}

CopyResult makePrivateCopy (const juce::File& bundle, const juce::File& hotreloadFolder, const CopyCancellation* cancellation)
{
    auto millis = juce::Time::currentTimeMillis();
    auto copy = hotreloadFolder.getChildFile (privateCopyName (bundle, millis));

    while (const auto error = claimFolder (copy))
    {
        if (! copy.exists())
            return { {}, reasonForError (pathOf (hotreloadFolder), error), false };

        copy = hotreloadFolder.getChildFile (privateCopyName (bundle, ++millis));
    }

    const auto copied = bundle.isDirectory() ? copyTree (bundle, copy, hotreloadFolder, cancellation)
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
