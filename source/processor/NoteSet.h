#pragma once

#include <cstdint>

namespace quarn::hosting
{
/** A set of the 128 MIDI note numbers: note k lives in word k / 64, bit k % 64. */
struct NoteSet
{
    std::uint64_t words[2] {};

    void add (int note) noexcept            { words[note >> 6] |= bit (note); }
    void remove (int note) noexcept         { words[note >> 6] &= ~bit (note); }
    bool contains (int note) const noexcept { return (words[note >> 6] & bit (note)) != 0; }
    bool isEmpty() const noexcept           { return (words[0] | words[1]) == 0; }
    void clear() noexcept                   { words[0] = words[1] = 0; }

private:
    static std::uint64_t bit (int note) noexcept { return std::uint64_t { 1 } << (note & 63); }
};
} // namespace quarn::hosting
