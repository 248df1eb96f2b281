#pragma once

#include <cstddef>

namespace quarn
{
/** One entry of a compiled-in resource table. */
struct NamedResource
{
    const char* name;
    const char* data;
    int size;
};

/** The 31·h hash of a name's bytes in 32-bit wrapping arithmetic; 0 for a null name. */
unsigned int resourceNameHash (const char* nameUTF8);

/** The resource whose name hashes like `nameUTF8`. A null or empty name matches nothing.
    Sets `size` to the resource's size, or 0 when there is no match. */
const char* findNamedResource (const NamedResource* resources, std::size_t count, const char* nameUTF8, int& size);

template <std::size_t count>
const char* findNamedResource (const NamedResource (&resources)[count], const char* nameUTF8, int& size)
{
    return findNamedResource (resources, count, nameUTF8, size);
}

/** The original file name of the first resource named exactly `nameUTF8`, or null. */
const char* findOriginalFilename (const char* const* names, const char* const* filenames, int count,
                                  const char* nameUTF8);
} // namespace quarn
