/*
 * Builds memory regions backed by an anonymous file that two processes share: one side makes,
 * sizes, seals and maps the file, the other maps the descriptor it was given. Both paths return
 * either a region that owns descriptor and mapping together, or an empty one that carries only an
 * error text. Moving a region passes that ownership on and leaves the source empty, so a mapping
 * is unmapped once.
 */
#include "SharedRegion.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace quarn::isolation
{
namespace
{
// Reads errno, so call it right after the step that failed. In the returns below the text is built
// before the local descriptor closes, so closing cannot change errno first.
std::string describeErrno (const char* step)
{
    return std::string (step) + ": " + std::strerror (errno);
}

/** Both ends map the whole region read-write, and fault it in now rather than on the audio
    thread's first block. */
void* mapWhole (int fd, std::size_t length) noexcept
{
    auto* mapped = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    // mmap reports failure as MAP_FAILED, which is not null; with null instead, one test serves
    // the callers and isValid().
    return mapped == MAP_FAILED ? nullptr : mapped;
}
} // namespace

SharedRegion::SharedRegion (UniqueFd descriptor, void* mapped, std::size_t mappedLength) noexcept
    : fd (std::move (descriptor)), address (mapped), length (mappedLength)
{
}

SharedRegion SharedRegion::failure (std::string what)
{
    SharedRegion region;
    region.error = std::move (what);
    return region;
}

SharedRegion SharedRegion::create (std::size_t size)
{
    // The upper limit keeps the cast to off_t below from going negative.
    if (size == 0 || size > (std::size_t) std::numeric_limits<off_t>::max())
        return failure ("A shared region of " + std::to_string (size) + " bytes cannot be made");

    UniqueFd fd (::memfd_create ("marrowick-block", MFD_CLOEXEC | MFD_ALLOW_SEALING));

    if (! fd.isValid())
        return failure (describeErrno ("memfd_create"));

    // The size must be set before the seals, since F_SEAL_GROW would refuse this call.
    if (::ftruncate (fd.get(), (off_t) size) != 0)
        return failure (describeErrno ("ftruncate"));

    // F_SEAL_SEAL as well: once the size is fixed, the helper may add no seal of its own either
    // (a write seal added later would surprise whoever maps the region next).
    if (::fcntl (fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return failure (describeErrno ("sealing the region"));

    auto* mapped = mapWhole (fd.get(), size);

    if (mapped == nullptr)
        return failure (describeErrno ("mmap"));

    return SharedRegion (std::move (fd), mapped, size);
}

SharedRegion SharedRegion::map (UniqueFd descriptor, std::size_t minimumSize)
{
    if (! descriptor.isValid())
        return failure ("No descriptor to map");

    struct stat status {};

    if (::fstat (descriptor.get(), &status) != 0)
        return failure (describeErrno ("fstat"));

    // The sign is tested first, because a negative size cast to size_t would look huge. With a
    // minimum of 4096, a file of 4095 bytes is refused and one of 8192 is mapped whole.
    if (status.st_size <= 0 || (std::size_t) status.st_size < minimumSize)
        return failure ("The shared region has " + std::to_string (status.st_size) + " bytes, fewer than the "
                        + std::to_string (minimumSize) + " its layout needs");

    const auto size = (std::size_t) status.st_size;
    auto* mapped = mapWhole (descriptor.get(), size);

    if (mapped == nullptr)
        return failure (describeErrno ("mmap"));

    return SharedRegion (std::move (descriptor), mapped, size);
}

SharedRegion::~SharedRegion()
{
    release();
}

SharedRegion::SharedRegion (SharedRegion&& other) noexcept
    : fd (std::move (other.fd)),
      address (std::exchange (other.address, nullptr)),
      length (std::exchange (other.length, 0)),
      locked (std::exchange (other.locked, false)),
      error (std::move (other.error))
{
}

SharedRegion& SharedRegion::operator= (SharedRegion&& other) noexcept
{
    // On a self-move, release() would destroy the very region about to be taken over.
    if (this != &other)
    {
        release();
        fd = std::move (other.fd);
        address = std::exchange (other.address, nullptr);
        length = std::exchange (other.length, 0);
        locked = std::exchange (other.locked, false);
        error = std::move (other.error);
    }

    return *this;
}

bool SharedRegion::lockInMemory() noexcept
{
    // A refused lock leaves the flag false, so a later call tries again; an empty region returns
    // false without a system call.
    if (address != nullptr && ! locked)
        locked = ::mlock (address, length) == 0;

    return locked;
}

void SharedRegion::release() noexcept
{
    // munmap drops a lock on these pages with the mapping.
    if (address != nullptr)
        ::munmap (address, length);

    // Cleared so that a second release, such as the destructor's, finds nothing to unmap.
    address = nullptr;
    length = 0;
    locked = false;
    fd.reset();
}
} // namespace quarn::isolation
