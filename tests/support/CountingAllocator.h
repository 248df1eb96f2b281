#pragma once

#include <functional>

namespace testkit
{
/** Runs `work` on a thread of its own, the way a host's audio thread runs blocks, and returns
    how many heap allocations that thread made meanwhile. Only runners that compile
    CountingAllocator.cpp in have it. */
int allocationsOnAThreadOfItsOwn (const std::function<void()>& work);
} // namespace testkit
