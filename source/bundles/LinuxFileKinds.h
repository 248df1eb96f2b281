#pragma once

#include "FileSystem.h"

#include <sys/stat.h>

namespace quarn::hosting::fileSystem
{
/** What stat() says a file of `mode` is. For the Linux files behind the file-system seams. */
inline Kind kindOfMode (mode_t mode)
{
    if (S_ISREG (mode))  return Kind::file;
    if (S_ISDIR (mode))  return Kind::folder;
    if (S_ISLNK (mode))  return Kind::link;
    if (S_ISFIFO (mode)) return Kind::namedPipe;
    if (S_ISSOCK (mode)) return Kind::socket;
    if (S_ISBLK (mode) || S_ISCHR (mode)) return Kind::device;
    return Kind::other;
}
} // namespace quarn::hosting::fileSystem
