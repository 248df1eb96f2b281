/*
 * Answers with plain Linux calls, keeping no state between them. Each failure is returned as
 * errno, read before another call can overwrite it. Listing takes kinds from the directory entries
 * alone, while detailsOf() spends a stat and reads the kind from the mode.
 */
#include "FileSystem.h"
#include "LinuxFileKinds.h"

#include <cerrno>
#include <memory>
#include <unistd.h>
#include <dirent.h>

namespace quarn::hosting::fileSystem
{
namespace
{
    Kind kindOfListedType (unsigned char type)
    {
        switch (type)
        {
            case DT_REG:  return Kind::file;
            case DT_DIR:  return Kind::folder;
            case DT_LNK:  return Kind::link;
            case DT_FIFO: return Kind::namedPipe;
            case DT_SOCK: return Kind::socket;
            case DT_BLK:
            case DT_CHR:  return Kind::device;
            case DT_UNKNOWN: return Kind::unknown;
            default:      return Kind::other;
        }
    }

    struct ListingCloser
    {
        void operator() (DIR* listing) const noexcept { ::closedir (listing); }
    };
} // namespace

int makeFolder (const std::string& path)
{
    // The process's umask takes its bits off 0777.
    return ::mkdir (path.c_str(), 0777) == 0 ? 0 : errno;
}

int makeLink (const std::string& target, const std::string& path)
{
    return ::symlink (target.c_str(), path.c_str()) == 0 ? 0 : errno;
}

std::optional<Details> detailsOf (const std::string& path, bool followLinks, int& error)
{
    struct stat info {};

    if ((followLinks ? ::stat (path.c_str(), &info) : ::lstat (path.c_str(), &info)) != 0)
    {
        error = errno;
        return std::nullopt;
    }

    // Fractions of a millisecond are cut off: 5 s and 1999999 ns give 5001.
    return Details { kindOfMode (info.st_mode), (juce::int64) info.st_size,
                     (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000 };
}

int listFolder (const std::string& path, const std::function<bool (std::string_view name, Kind kind)>& onEntry)
{
    const std::unique_ptr<DIR, ListingCloser> listing (::opendir (path.c_str()));

    if (listing == nullptr)
        return errno;

    for (;;)
    {
        // readdir() returns null both at the end and on failure, changing errno only on failure.
        // Without this reset, an error left by onEntry would pass for a failed listing.
        errno = 0;
        const auto* entry = ::readdir (listing.get());

        if (entry == nullptr)
            return errno;

        // Points into the entry, which the next readdir() may overwrite: onEntry must copy a name
        // it keeps.
        const std::string_view name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        if (! onEntry (name, kindOfListedType (entry->d_type)))
            return 0;
    }
}
} // namespace quarn::hosting::fileSystem
