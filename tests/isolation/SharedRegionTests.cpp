/*
 * Checks the memory region shared between host and helper from both sides: the creator's, where
 * the size must be fixed for good, and that of a second mapping made from a duplicate descriptor.
 * The first test tries to resize and reseal the file through its descriptor. The second writes
 * through one mapping and reads through the other, and asks for more bytes than there are.
 */
#include "isolation/SharedRegion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using quarn::isolation::SharedRegion;
using quarn::isolation::UniqueFd;

// Comes to 12388 bytes, deliberately not a whole number of 4096-byte pages, so a size rounded up
// to pages would be noticed.
constexpr std::size_t regionSize = 3 * 4096 + 100;

off_t sizeOfFile (int fd)
{
    struct stat status {};
    return ::fstat (fd, &status) == 0 ? status.st_size : -1;
}

TEST (SharedRegion, ItsSizeIsSealedBeforeAnyoneElseSeesIt)
{
    auto region = SharedRegion::create (regionSize);
    ASSERT_TRUE (region.isValid()) << region.getError();
    EXPECT_EQ (region.size(), regionSize);
    EXPECT_NE (::fcntl (region.descriptor(), F_GETFD) & FD_CLOEXEC, 0) << "a descriptor leaking into every program the DAW starts";

    // What the helper could do with the descriptor it is given.
    struct Attempt { const char* name; off_t newSize; };
    const Attempt attempts[] = {
        { "shrink by a byte", (off_t) regionSize - 1 },
        { "shrink to nothing", 0 },
        { "grow by a page", (off_t) regionSize + 4096 },
    };

    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE (attempt.name);
        // Cleared first, so an EPERM left from the attempt before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ (::ftruncate (region.descriptor(), attempt.newSize), -1);
        EXPECT_EQ (errno, EPERM);
        EXPECT_EQ (sizeOfFile (region.descriptor()), (off_t) regionSize);
    }

    // Nor can it seal the region in some other way the host does not expect.
    EXPECT_EQ (::fcntl (region.descriptor(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1);
    // The mask looks at these three seals only; F_SEAL_SEAL is the one that rules out adding more.
    EXPECT_EQ (::fcntl (region.descriptor(), F_GET_SEALS) & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
               F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
}

TEST (SharedRegion, MappingShowsTheSameMemoryUnlessTheRegionIsTooSmall)
{
    auto region = SharedRegion::create (regionSize);
    ASSERT_TRUE (region.isValid()) << region.getError();
    std::memset (region.data(), 0x5a, region.size());

    struct Case { const char* name; std::size_t minimumSize; bool mapped; };
    const Case cases[] = {
        { "needs less than there is", regionSize - 1, true },
        { "needs all of it", regionSize, true },
        { "needs one byte more", regionSize + 1, false },
        { "needs far more", regionSize * 100, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // UniqueFd owns what it is given, so map() gets a duplicate and the region keeps its own
        // descriptor.
        auto mapped = SharedRegion::map (UniqueFd (::fcntl (region.descriptor(), F_DUPFD_CLOEXEC, 0)), c.minimumSize);
        ASSERT_EQ (mapped.isValid(), c.mapped) << mapped.getError();

        if (! c.mapped)
        {
            EXPECT_NE (mapped.getError().find ("fewer than"), std::string::npos) << mapped.getError();
            continue;
        }

        // The size is that of the whole region, not the minimum asked for: a request for 12387
        // bytes still gives 12388.
        ASSERT_EQ (mapped.size(), regionSize);
        // Different addresses show that this is a second mapping, so the matching bytes below come
        // from shared memory.
        EXPECT_NE (mapped.data(), region.data());
        const auto* bytes = static_cast<const unsigned char*> (mapped.data());
        EXPECT_EQ (bytes[0], 0x5a);
        EXPECT_EQ (bytes[regionSize - 1], 0x5a);

        // Both ways: the helper's writes are what the host reads.
        static_cast<unsigned char*> (mapped.data())[regionSize / 2] = 0xc3;
        EXPECT_EQ (static_cast<const unsigned char*> (region.data())[regionSize / 2], 0xc3);
    }

    EXPECT_FALSE (SharedRegion::map (UniqueFd(), 1).isValid());
    EXPECT_FALSE (SharedRegion::create (0).isValid());
}
} // namespace
