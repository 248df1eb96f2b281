#pragma once

#include <unistd.h>

namespace quarn::isolation
{
/** Owns one file descriptor and closes it when it goes, so that no path through the code that
    sets up a helper (and there are many ways for that to fail half-way) leaks one. Any thread;
    one owner at a time. */
class UniqueFd
{
public:
    UniqueFd() noexcept = default;

    /** Takes over `descriptor`; -1 means none. */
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

    /** Gives the descriptor up without closing it. */
    int release() noexcept
    {
        const auto released = fd;
        fd = -1;
        return released;
    }

    /** Closes what is owned now (never retried: on Linux the descriptor is gone even when
        close() reports EINTR, and a retry could close one another thread just opened). */
    void reset (int descriptor = -1) noexcept
    {
        if (fd >= 0)
            ::close (fd);

        fd = descriptor;
    }

private:
    int fd = -1;
};
} // namespace quarn::isolation
