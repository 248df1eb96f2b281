#pragma once

#include <cstdint>

namespace quarn::hosting
{
/** A set of the 128 MIDI note numbers: note k lives in word k / 64, bit k % 64.

    A plain fixed-size value: nothing here allocates, locks or waits, so it is safe on the
    audio thread.
*/
struct NoteSet
{
    std::uint64_t words[2] {};

    void add (int note) noexcept            { words[note >> 6] |= bit (note); }
    void remove (int note) noexcept         { words[note >> 6] &= ~bit (note); }
    bool contains (int note) const noexcept { return (words[note >> 6] & bit (note)) != 0; }
    bool isEmpty() const noexcept           { return (words[0] | words[1]) == 0; }
    void clear() noexcept                   { words[0] = words[1] = 0; }

    void addAll (const NoteSet& other) noexcept
    {
        words[0] |= other.words[0];
        words[1] |= other.words[1];
    }

    /** Calls `callback (note)` for every note in the set, lowest first: the order in which
        note-offs go out must not depend on the order the notes came in. Each word is walked
        only while it still has notes, as most sets on most blocks are empty. */
    template <typename Callback>
    void forEach (Callback&& callback) const
    {
        for (int word = 0; word < 2; ++word)
            for (int note = word * 64; note < word * 64 + 64 && (words[word] >> (note & 63)) != 0; ++note)
                if (contains (note))
                    callback (note);
    }

private:
    static std::uint64_t bit (int note) noexcept { return std::uint64_t { 1 } << (note & 63); }
};
} // namespace quarn::hosting
