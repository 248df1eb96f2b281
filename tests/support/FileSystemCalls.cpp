/*
 * Records the file system calls that one thread makes on paths in one folder, by defining a set of
 * the C library's path-taking functions and forwarding each call to the library. A FileSystemCalls
 * object puts its folder and the constructing thread into the one shared Recording and switches it
 * on. From then on each replacement hands its path to note, which keeps the calls that match, and
 * getCalls and count read that list. As the Recording is shared by the whole program, only one
 * such object may be alive at a time.
 */
#include "FileSystemCalls.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The replacements are found before the C library's by every caller in the program: our own code
// and the framework's, linked into it, bind to them directly, and shared libraries (the standard
// library's filesystem) find them first since the program exports them. Each one asks the
// library's own through dlsym (RTLD_NEXT), which a sanitizer's runtime may stand in front of.

namespace
{
// The thread and the folder are written only while `on` is false, so note may read them without
// the lock once it has seen `on` as true; the lock guards the list of calls.
struct Recording
{
    std::atomic<bool> on { false };
    pthread_t thread {};
    std::string folder; // with a trailing slash
    std::mutex lock;
    // One entry a call, in the order made: the function's name, a space, the path, as in "open
    // /tmp/a/x".
    std::vector<std::string> calls;
};

// Built on first use, because static initialisers elsewhere in the program may call a replacement
// before this file's own globals would have been set up.
Recording& recording()
{
    static Recording instance;
    return instance;
}

void note (const char* function, const char* path) noexcept
{
    auto& r = recording();

    // The flag comes first, so that with no recording on a call costs one atomic read and no
    // string is made.
    if (! r.on.load() || path == nullptr || ! pthread_equal (pthread_self(), r.thread))
        return;

    const std::string text (path);

    // With the folder "/tmp/a/", "/tmp/a/x" matches and "/tmp/ab" does not; the second test lets
    // in the folder itself, given as "/tmp/a". Only the text is compared, so a relative path or
    // one through a symbolic link elsewhere goes unrecorded.
    if (text.compare (0, r.folder.size(), r.folder) != 0 && text + "/" != r.folder)
        return;

    const std::lock_guard<std::mutex> scope (r.lock);
    r.calls.push_back (std::string (function) + " " + text);
}

// Calling the function by its name would come back to the replacement and never end. Callers keep
// the result in a static, so each name is looked up once.
template <typename Function>
Function real (const char* name) noexcept
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}

mode_t modeOf (int flags, va_list& arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (arguments, int) : 0;
}
} // namespace

//==============================================================================
extern "C"
{
int stat (const char* path, struct stat* details) noexcept
{
    // Noted before the call is forwarded, so failed calls are recorded too and the errno the
    // caller sees is the one the library's function left.
    note ("stat", path);
    static const auto function = real<int (*) (const char*, struct stat*)> ("stat");
    return function (path, details);
}

int stat64 (const char* path, struct stat64* details) noexcept
{
    // Noted without the 64, so that a count does not depend on which variant the caller was
    // compiled to use.
    note ("stat", path);
    static const auto function = real<int (*) (const char*, struct stat64*)> ("stat64");
    return function (path, details);
}

int lstat (const char* path, struct stat* details) noexcept
{
    note ("lstat", path);
    static const auto function = real<int (*) (const char*, struct stat*)> ("lstat");
    return function (path, details);
}

int lstat64 (const char* path, struct stat64* details) noexcept
{
    note ("lstat", path);
    static const auto function = real<int (*) (const char*, struct stat64*)> ("lstat64");
    return function (path, details);
}

int fstatat (int folder, const char* path, struct stat* details, int flags) noexcept
{
    // A path relative to the `folder` descriptor is not resolved, so it is not recorded; an
    // absolute one is matched as usual.
    note ("fstatat", path);
    static const auto function = real<int (*) (int, const char*, struct stat*, int)> ("fstatat");
    return function (folder, path, details, flags);
}

int fstatat64 (int folder, const char* path, struct stat64* details, int flags) noexcept
{
    note ("fstatat", path);
    static const auto function = real<int (*) (int, const char*, struct stat64*, int)> ("fstatat64");
    return function (folder, path, details, flags);
}

int statx (int folder, const char* path, int flags, unsigned int mask, struct statx* details) noexcept
{
    note ("statx", path);
    static const auto function = real<int (*) (int, const char*, int, unsigned int, struct statx*)> ("statx");
    return function (folder, path, flags, mask, details);
}

int access (const char* path, int mode) noexcept
{
    note ("access", path);
    static const auto function = real<int (*) (const char*, int)> ("access");
    return function (path, mode);
}

ssize_t readlink (const char* path, char* buffer, size_t size) noexcept
{
    note ("readlink", path);
    static const auto function = real<ssize_t (*) (const char*, char*, size_t)> ("readlink");
    return function (path, buffer, size);
}

char* realpath (const char* path, char* resolved) noexcept
{
    note ("realpath", path);
    static const auto function = real<char* (*) (const char*, char*)> ("realpath");
    return function (path, resolved);
}

// Not noexcept, unlike those above: the C library's headers declare opendir and the open family
// without it, as they are thread cancellation points, and the definitions have to agree.
DIR* opendir (const char* path)
{
    note ("opendir", path);
    static const auto function = real<DIR* (*) (const char*)> ("opendir");
    return function (path);
}

int open (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto mode = modeOf (flags, arguments);
    va_end (arguments);

    note ("open", path);
    static const auto function = real<int (*) (const char*, int, ...)> ("open");
    // The library ignores the mode when the flags create no file, so it can be passed on each
    // time.
    return function (path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto mode = modeOf (flags, arguments);
    va_end (arguments);

    note ("open", path);
    static const auto function = real<int (*) (const char*, int, ...)> ("open64");
    return function (path, flags, mode);
}

int openat (int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto mode = modeOf (flags, arguments);
    va_end (arguments);

    note ("openat", path);
    static const auto function = real<int (*) (int, const char*, int, ...)> ("openat");
    return function (folder, path, flags, mode);
}

int openat64 (int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto mode = modeOf (flags, arguments);
    va_end (arguments);

    note ("openat", path);
    static const auto function = real<int (*) (int, const char*, int, ...)> ("openat64");
    return function (folder, path, flags, mode);
}
} // extern "C"

//==============================================================================
namespace testkit
{
// Must be constructed on the thread whose calls are wanted, since that is the thread it records.
FileSystemCalls::FileSystemCalls (const juce::File& folder)
{
    auto& r = recording();
    jassert (! r.on.load()); // one at a time

    {
        const std::lock_guard<std::mutex> scope (r.lock);
        r.calls.clear();
        r.folder = folder.getFullPathName().toStdString() + "/";
        r.thread = pthread_self();
    }

    // Switched on last, so that a thread that sees the flag also sees the finished folder and
    // thread.
    r.on = true;
}

FileSystemCalls::~FileSystemCalls()
{
    recording().on = false;
}

juce::StringArray FileSystemCalls::getCalls() const
{
    auto& r = recording();
    // note takes this same non-recursive lock, so nothing done while holding it may touch the
    // recorded folder on the recorded thread, or that thread would wait for itself.
    const std::lock_guard<std::mutex> scope (r.lock);
    juce::StringArray calls;

    for (const auto& call : r.calls)
        calls.add (juce::String::fromUTF8 (call.c_str()));

    return calls;
}

// Takes a name as note was given it: "open" covers open64 as well, while "open64" finds nothing.
int FileSystemCalls::count (const char* function) const
{
    auto& r = recording();
    const std::lock_guard<std::mutex> scope (r.lock);
    // The space ends the name, so "open" does not count "openat /tmp/a/x" or "opendir /tmp/a".
    const std::string prefix = std::string (function) + " ";
    int found = 0;

    for (const auto& call : r.calls)
        found += call.compare (0, prefix.size(), prefix) == 0 ? 1 : 0;

    return found;
}
} // namespace testkit
