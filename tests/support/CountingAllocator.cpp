// Counts every heap allocation a thread makes while it is measuring, by standing in for the C
// library's allocator (the framework allocates through malloc, C++ through operator new, which
// ends in malloc too) and forwarding to it. Compiled only into the test runners that measure
// allocations, and never into a sanitizer build, whose runtime owns the allocator.

#include "CountingAllocator.h"

#include <thread>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool measuring = false;
thread_local int allocations = 0;

void countAllocation() noexcept
{
    if (measuring)
        ++allocations;
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* block, size_t size)
{
    countAllocation();
    return __libc_realloc (block, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void free (void* block)
{
    __libc_free (block);
}
}


namespace testkit
{
int allocationsOnAThreadOfItsOwn (const std::function<void()>& work)
{
    int counted = -1;

    std::thread thread ([&]
    {
        measuring = true;
        allocations = 0;
        work();
        measuring = false;
        counted = allocations;
    });

    thread.join();
    return counted;
}
} // namespace testkit
