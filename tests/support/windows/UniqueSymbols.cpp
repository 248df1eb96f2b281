#include "../UniqueSymbols.h"

namespace testkit
{
// The Windows loader has no unique symbols that pin a DLL the way STB_GNU_UNIQUE pins a shared
// object: FreeLibrary unloads a module once its last reference goes, so there is nothing to anchor.
void anchorUniqueSymbols() {}
} // namespace testkit
