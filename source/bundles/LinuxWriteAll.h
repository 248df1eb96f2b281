#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace quarn::hosting
{
/** Writes all `size` bytes to `descriptor`, going on after a signal and after a short write;
    false when the system refuses. For the Linux files behind the file-system seams. */
inline bool writeAll (int descriptor, const char* data, std::size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (std::size_t) written;
    }

    return true;
}
} // namespace quarn::hosting
