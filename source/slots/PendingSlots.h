#pragma once

#include <atomic>
#include <cstdint>

namespace quarn::hosting
{
/** Which slots the host has written to since the audio thread last looked: one bit a slot.
    Lets the hand-over visit only the slots that changed instead of all 128 every block.
    Lock-free and allocation-free; any thread may mark, the audio thread takes.
*/
class PendingSlots
{
public:
    static constexpr int capacity = 128;

    void mark (int index) noexcept
    {
        words[index >> 6].fetch_or (bit (index), std::memory_order_release);
    }

    /** Calls `visit (index)` for every marked slot, lowest first, and unmarks them. */
    template <typename Visitor>
    void takeEach (Visitor&& visit) noexcept
    {
        for (int w = 0; w < 2; ++w)
        {
            // Cheap test first: the common block finds nothing to do.
            if (words[w].load (std::memory_order_relaxed) == 0)
                continue;

            for (auto marked = words[w].exchange (0, std::memory_order_acquire); marked != 0; marked &= marked - 1)
                visit (w * 64 + lowestBit (marked));
        }
    }

private:
    static std::uint64_t bit (int index) noexcept { return std::uint64_t { 1 } << (index & 63); }
    static int lowestBit (std::uint64_t word) noexcept { return __builtin_ctzll (word); }

    std::atomic<std::uint64_t> words[2] {};
};
} // namespace quarn::hosting
