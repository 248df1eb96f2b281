/*
 * Finds entries of compiled-in tables by linear search: resources by the hash of their name,
 * original file names by exact comparison. Both give the first match or null.
 */
#include "ui/ResourceLookup.h"

#include <cstring>

namespace quarn
{
unsigned int resourceNameHash (const char* nameUTF8)
{
    unsigned int hash = 0;

    // Bytes are read as unsigned, so UTF-8 bytes above 127 hash alike whether or not char is
    // signed. "ab" gives 31 * 97 + 98 = 3105.
    if (nameUTF8 != nullptr)
        for (auto* byte = reinterpret_cast<const unsigned char*> (nameUTF8); *byte != 0; ++byte)
            hash = 31u * hash + *byte;

    return hash;
}

const char* findNamedResource (const NamedResource* resources, std::size_t count, const char* nameUTF8, int& size)
{
    size = 0;

    if (nameUTF8 == nullptr || *nameUTF8 == 0)
        return nullptr;

    const auto hash = resourceNameHash (nameUTF8);

    for (std::size_t i = 0; i < count; ++i)
    {
        if (resourceNameHash (resources[i].name) == hash)
        {
            size = resources[i].size;
            return resources[i].data;
        }
    }

    return nullptr;
}

const char* findOriginalFilename (const char* const* names, const char* const* filenames, int count,
                                  const char* nameUTF8)
{
    if (nameUTF8 == nullptr)
        return nullptr;

    for (int i = 0; i < count; ++i)
        if (std::strcmp (names[i], nameUTF8) == 0)
            return filenames[i];

    return nullptr;
}
} // namespace quarn
