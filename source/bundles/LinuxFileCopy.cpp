#include "FileCopy.h"

#include "BundleWalk.h"
#include "LinuxWriteAll.h"
#include "LinuxFileKinds.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::hosting
{
namespace
{
namespace fs = std::filesystem;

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


/** Memory mapped for the copy alone, and given back to the system when it goes. A buffer
    from the heap would stay in the allocator's arena once freed (one as large as a chunk
    raises the threshold above which the allocator maps memory of its own), so the first
    reloads would each leave a megabyte or two resident in the host for good. */
class CopyBuffer
{
public:
    explicit CopyBuffer (size_t bytesToMap)
        : bytes (bytesToMap),
          memory (::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }

    ~CopyBuffer()
    {
        if (isMapped())
            ::munmap (memory, bytes);
    }

    bool isMapped() const noexcept { return memory != MAP_FAILED; }
    char* data() const noexcept    { return isMapped() ? static_cast<char*> (memory) : nullptr; }
    size_t size() const noexcept   { return isMapped() ? bytes : 0; }

private:
    const size_t bytes;
    void* const memory;

    JUCE_DECLARE_NON_COPYABLE (CopyBuffer)
};

} // namespace

/** A FileCopy's file descriptors and buffer. */
class FileCopy::Chunks
{
public:
    explicit Chunks (const CopyCancellation* cancellationToFollow)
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
            return reasonForError (shownAs, errno);

        if (! S_ISREG (info.st_mode))
            return reasonForNotAFile (shownAs, fileSystem::kindOfMode (info.st_mode));

        if (! buffer.isMapped())
            return reasonForError (shownAs, ENOMEM);

        FileDescriptor out (::open (destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
        created = out.isOpen();

        if (! created)
            return reasonForError (shownAs, errno);

        for (;;)
        {
            if (isCancelled (cancellation))
                return {};

            const auto got = ::read (in.get(), buffer.data(), buffer.size());

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0 || (got > 0 && ! writeAll (out.get(), buffer.data(), (size_t) got)))
                return reasonForError (shownAs, errno);

            if (got == 0)
                break;

            // A file that keeps growing while it is copied is bounded as the walk bounds
            // the sizes it saw.
            if ((bytesCopied += got) > BundleWalk::maxBytes)
                return reasonForTooManyBytes();
        }

        // The source's permissions, as a file copy keeps them.
        if (::fchmod (out.get(), info.st_mode & 07777) != 0 || ! out.close())
            return reasonForError (shownAs, errno);

        return {};
    }

    // A cancellation waits for one chunk at most.
    static constexpr size_t chunkSize = 1 << 20;

    const CopyCancellation* cancellation;
    CopyBuffer buffer;
    juce::int64 bytesCopied = 0;
};

FileCopy::FileCopy (const CopyCancellation* cancellationToFollow)
    : chunks (std::make_unique<Chunks> (cancellationToFollow))
{
}

FileCopy::~FileCopy() = default;

juce::String FileCopy::copy (const fs::path& source, const fs::path& destination, const fs::path& shownAs)
{
    return chunks->copy (source, destination, shownAs);
}
} // namespace quarn::hosting
