#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <string>

namespace quarn::isolation
{
//==============================================================================
/** Memory shared between the host and a helper process: an anonymous file, mapped by both.

    The host creates it at the size its layout needs, and hands its descriptor to the helper,
    which maps it. The host seals the size before anything else sees it: a helper that shrank
    the file would make the host's next touch of the vanished pages a SIGBUS on the audio
    thread, and that is exactly the kind of crash the helper exists to keep out of the DAW.

    Creating and mapping happen on a thread that may block and allocate (never the audio
    thread); data() is then read and written from any thread through lock-free code of the
    layout that lives in it. Unmaps and closes when it goes. */
class SharedRegion
{
public:
    /** An empty region: isValid() is false. */
    SharedRegion() noexcept = default;

    /** Host side: a new zero-filled region of `size` bytes, sealed against growing and
        shrinking, mapped read-write. On failure the result is not valid and getError() says
        which step failed and why. */
    static SharedRegion create (std::size_t size);

    /** Helper side: maps the region whose descriptor was received, taking the descriptor over.
        Refused (not valid, with getError() saying why) if the region is smaller than
        `minimumSize`, the least the layout placed in it needs. */
    static SharedRegion map (UniqueFd descriptor, std::size_t minimumSize);

    ~SharedRegion();

    SharedRegion (SharedRegion&& other) noexcept;
    SharedRegion& operator= (SharedRegion&& other) noexcept;
    SharedRegion (const SharedRegion&) = delete;
    SharedRegion& operator= (const SharedRegion&) = delete;

    bool isValid() const noexcept { return address != nullptr; }
    const std::string& getError() const noexcept { return error; }

    void* data() const noexcept { return address; }
    std::size_t size() const noexcept { return length; }

    /** The descriptor to hand to the helper (the region keeps owning it). It is close-on-exec:
        whatever passes it on duplicates it into the helper. */
    int descriptor() const noexcept { return fd.get(); }

    /** Keeps the region in RAM, so the audio thread never waits for a page to come back from
        swap. Best effort: false when the locked-memory limit refuses it, which costs nothing
        but that guarantee. */
    bool lockInMemory() noexcept;

    bool isLockedInMemory() const noexcept { return locked; }

private:
    SharedRegion (UniqueFd descriptor, void* mapped, std::size_t mappedLength) noexcept;
    static SharedRegion failure (std::string what);

    void release() noexcept;

    UniqueFd fd;
    void* address = nullptr;
    std::size_t length = 0;
    bool locked = false;
    std::string error;
};
} // namespace quarn::isolation
