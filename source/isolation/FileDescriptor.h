#pragma once

#include <unistd.h>
#include <utility>

namespace quarn::isolation
{
/** Owns a file descriptor and closes it when it goes. */
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}
    ~UniqueFd() { reset(); }

    UniqueFd (UniqueFd&& other) noexcept : descriptor (other.release()) {}
    UniqueFd& operator= (UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset (other.release());

        return *this;
    }

    UniqueFd (const UniqueFd&) = delete;
    UniqueFd& operator= (const UniqueFd&) = delete;

    int get() const noexcept { return descriptor; }
    bool isValid() const noexcept { return descriptor >= 0; }

    /** Gives the descriptor up without closing it. */
    int release() noexcept { return std::exchange (descriptor, -1); }

    void reset (int newDescriptor = -1) noexcept
    {
        if (descriptor >= 0)
            ::close (descriptor);

        descriptor = newDescriptor;
    }

private:
    int descriptor = -1;
};
} // namespace quarn::isolation
