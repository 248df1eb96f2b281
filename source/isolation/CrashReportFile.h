#pragma once

#include "FileDescriptor.h"

#include <string>

namespace quarn::isolation
{
/** The file a helper's CrashReporter writes to: memory of its own (a memfd), which grows with
    what is written, so that a report comes whole whatever its memory map's length, where a
    pipe's buffer would hold what it was given and drop the rest. Our plug-in reads it from
    the start once the helper has ended.

    Made on any thread; read() from any thread once the helper has ended. */
class CrashReportFile
{
public:
    /** A new, empty file, closed on exec; one that is not valid says why. */
    static CrashReportFile create();

    bool isValid() const noexcept { return file.isValid(); }

    /** Why the file could not be made, in the system's words. */
    const std::string& getError() const noexcept { return error; }

    /** The descriptor to hand to the helper. */
    int descriptor() const noexcept { return file.get(); }

    /** What was written, from the start, at most `limit` bytes of it. */
    std::string read (std::size_t limit) const;

private:
    UniqueFd file;
    std::string error;
};
} // namespace quarn::isolation
