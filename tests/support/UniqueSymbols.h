#pragma once

namespace testkit
{
/** Opens the test build's unique-symbol anchor (tests/support/anchor), as the test programs do
    before their first target, so that targets can be unloaded as they are in a host. */
void anchorUniqueSymbols();
} // namespace testkit
