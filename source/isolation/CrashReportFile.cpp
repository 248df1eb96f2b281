/*
 * Keeps a crash report in an anonymous memory file and reads it back by position, stopping at a
 * byte limit.
 */
#include "CrashReportFile.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace quarn::isolation
{
CrashReportFile CrashReportFile::create()
{
    CrashReportFile created;
    created.file = UniqueFd (::memfd_create ("marrowick-crash-report", MFD_CLOEXEC));

    if (! created.file.isValid())
        created.error = std::string ("memfd_create: ") + std::strerror (errno);

    return created;
}

std::string CrashReportFile::read (std::size_t limit) const
{
    std::string text;
    char buffer[16384];

    // pread: the helper's writes moved the offset both descriptions of the file share.
    while (file.isValid() && text.size() < limit)
    {
        // The text so far is also the next offset: with a limit of 20000, full reads take 16384
        // bytes, then 3616. End of file or an error returns what was gathered.
        const auto got = ::pread (file.get(), buffer, std::min (sizeof (buffer), limit - text.size()), (off_t) text.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        text.append (buffer, (std::size_t) got);
    }

    return text;
}
} // namespace quarn::isolation
