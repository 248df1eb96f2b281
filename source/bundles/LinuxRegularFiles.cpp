#include "RegularFiles.h"
#include "LinuxWriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::hosting
{
namespace
{
/** An open file descriptor, closed when it goes. */
class Descriptor
{
public:
    explicit Descriptor (int openedDescriptor) : fd (openedDescriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    const int fd;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};
} // namespace

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 largestSize)
{
    // Non-blocking, so that opening a named pipe returns at once instead of waiting for a
    // writer; the type check below then turns it away.
    const Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};

    if (! in.isOpen() || ::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > largestSize)
        return std::nullopt;

    juce::MemoryBlock bytes ((size_t) info.st_size);
    size_t filled = 0;

    // A file that grows meanwhile is read only as far as it was when it was checked.
    while (filled < bytes.getSize())
    {
        const auto got = ::read (in.get(), static_cast<char*> (bytes.getData()) + filled, bytes.getSize() - filled);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return std::nullopt;

        if (got == 0)
            break;

        filled += (size_t) got;
    }

    bytes.setSize (filled);
    return bytes;
}

NewFile writeNewFile (const juce::File& file, const juce::String& text)
{
    const Descriptor out (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));

    if (! out.isOpen())
        return errno == EEXIST ? NewFile::nameTaken : NewFile::failed;

    if (writeAll (out.get(), text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return NewFile::written;

    ::unlink (file.getFullPathName().toRawUTF8());
    return NewFile::failed;
}
} // namespace quarn::hosting
