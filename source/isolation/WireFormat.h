#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace quarn::isolation
{
/** Writes the payload of a control message: fixed-size numbers in this machine's order (both
    ends are the same build on the same machine), strings and byte blocks with their length. */
class MessageWriter
{
public:
    template <typename Number>
    MessageWriter& add (Number value)
    {
        static_assert (std::is_arithmetic_v<Number>);
        const auto at = bytes.size();
        bytes.resize (at + sizeof (value));
        std::memcpy (bytes.data() + at, &value, sizeof (value));
        return *this;
    }

    MessageWriter& addString (const std::string& text) { return addBytes (text.data(), text.size()); }

    MessageWriter& addBytes (const void* data, size_t size)
    {
        add ((std::uint32_t) size);
        const auto* first = static_cast<const std::uint8_t*> (data);
        bytes.insert (bytes.end(), first, first + size);
        return *this;
    }

    std::vector<std::uint8_t> take() { return std::move (bytes); }

private:
    std::vector<std::uint8_t> bytes;
};

/** Reads what a MessageWriter wrote, never past the end: a payload too short or a length
    beyond what is left fails the reader, and everything read from then on is empty or zero,
    so a caller checks isValid() once after reading all it needs. */
class MessageReader
{
public:
    explicit MessageReader (const std::vector<std::uint8_t>& payloadToRead) : payload (payloadToRead) {}

    template <typename Number>
    Number read()
    {
        static_assert (std::is_arithmetic_v<Number>);
        Number value {};

        if (take (sizeof (value)))
            std::memcpy (&value, payload.data() + position - sizeof (value), sizeof (value));

        return value;
    }

    bool readBool() { return read<std::uint8_t>() != 0; }

    std::string readString()
    {
        const auto size = read<std::uint32_t>();
        return take (size) ? std::string (payload.begin() + (std::ptrdiff_t) (position - size), payload.begin() + (std::ptrdiff_t) position)
                           : std::string();
    }

    std::vector<std::uint8_t> readBytes()
    {
        const auto size = read<std::uint32_t>();
        return take (size) ? std::vector<std::uint8_t> (payload.begin() + (std::ptrdiff_t) (position - size), payload.begin() + (std::ptrdiff_t) position)
                           : std::vector<std::uint8_t>();
    }

    /** How many items of at least `minimumBytesEach` could still follow: bounds a count read
        from the payload before anything is allocated for it. */
    size_t countThatFits (std::uint32_t count, size_t minimumBytesEach)
    {
        if (failed || count > (payload.size() - position) / (minimumBytesEach == 0 ? 1 : minimumBytesEach))
        {
            failed = true;
            return 0;
        }

        return count;
    }

    /** Marks what was read as no valid payload: a value out of its range, say. */
    void fail() noexcept { failed = true; }

    /** Whether everything read so far was there, and nothing is left over. */
    bool isValid() const noexcept { return ! failed && position == payload.size(); }

private:
    bool take (size_t size)
    {
        if (failed || size > payload.size() - position)
        {
            failed = true;
            return false;
        }

        position += size;
        return true;
    }

    const std::vector<std::uint8_t>& payload;
    size_t position = 0;
    bool failed = false;
};
} // namespace quarn::isolation
