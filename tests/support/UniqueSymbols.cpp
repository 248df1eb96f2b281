#include "UniqueSymbols.h"

#include <cstdio>
#include <dlfcn.h>

namespace testkit
{
void anchorUniqueSymbols()
{
    // Never closed: it is meant to stay for the life of the process.
    if (dlopen (MARROWICK_TEST_ANCHOR, RTLD_NOW | RTLD_LOCAL) == nullptr)
        std::fprintf (stderr, "the unique-symbol anchor would not open: %s\n", dlerror());
}
} // namespace testkit
