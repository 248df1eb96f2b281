#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What a bundle's walk, its fingerprint and its copy ask of the file system, in words no
// platform owns; one file per platform answers (LinuxFileSystem.cpp). Errors are the system's
// codes as std::generic_category() names them.

namespace quarn::hosting::fileSystem
{
/** What an entry is. */
enum class Kind
{
    unknown, ///< a listing that does not say: ask detailsOf()
    file,
    folder,
    link,
    namedPipe,
    socket,
    device,
    other
};

/** What the file system says of an entry. */
struct Details
{
    Kind kind = Kind::unknown;
    juce::int64 size = 0;           ///< of a file, in bytes
    juce::int64 modifiedMillis = 0; ///< its last modification, in milliseconds since 1970
};

/** What `path` is, through a link at its end when `followLinks` says so; nothing, with the
    system's `error`, when it cannot say (gone, or not reachable). */
std::optional<Details> detailsOf (const std::string& path, bool followLinks, int& error);

/** Makes the folder `path`, failing when anything of that name is there: 0, or the system's
    error. */
int makeFolder (const std::string& path);

/** Makes a symbolic link at `path` that says `target`: 0, or the system's error. */
int makeLink (const std::string& target, const std::string& path);

/** Tells `onEntry` the name of each entry of the folder `path` (not "." nor "..") with its kind
    as the listing says it, until it returns false. 0 once listed, or the system's error. */
int listFolder (const std::string& path, const std::function<bool (std::string_view name, Kind kind)>& onEntry);
} // namespace quarn::hosting::fileSystem
