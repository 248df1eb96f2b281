#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace quarn::isolation
{
/** Owns one file descriptor and closes it when it goes, so that no path out of a function,
    early return or exception, leaks one into the helpers we start.

    Not thread-safe by itself: one owner at a time, as with any value. */
class UniqueFd
{
public:
    UniqueFd() noexcept = default;

    /** Takes ownership of `descriptor`; -1 means none. */
    explicit UniqueFd (int descriptor) noexcept : fd (descriptor) {}

    ~UniqueFd() { reset(); }

    UniqueFd (UniqueFd&& other) noexcept : fd (other.release()) {}

    UniqueFd& operator= (UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset (other.release());

        return *this;
    }

    UniqueFd (const UniqueFd&) = delete;
    UniqueFd& operator= (const UniqueFd&) = delete;

    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }
    explicit operator bool() const noexcept { return isValid(); }

    /** Hands the descriptor over to the caller, who must close it. */
    int release() noexcept { return std::exchange (fd, -1); }

    /** Closes the descriptor held, if any, and takes `descriptor` instead. */
    void reset (int descriptor = -1) noexcept
    {
        // Linux releases the descriptor even when close() is interrupted, so retrying on
        // EINTR could close a number another thread has just been given.
        if (fd >= 0)
            ::close (fd);

        fd = descriptor;
    }

private:
    int fd = -1;
};

//==============================================================================
/** Both ends of a pipe. */
struct Pipe
{
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

/** Opens a pipe whose ends are closed on exec (flags as for pipe2(), O_CLOEXEC is always
    added), so that it reaches a helper only when handed to it on purpose. Both ends are
    invalid if it could not be opened; errno says why. */
inline Pipe openPipe (int flags = 0) noexcept
{
    int ends[2] = { -1, -1 };

    if (::pipe2 (ends, flags | O_CLOEXEC) != 0)
        return {};

    return { UniqueFd (ends[0]), UniqueFd (ends[1]) };
}
} // namespace quarn::isolation
