#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::isolation
{
/** Reads `size` bytes of this process's memory at `address` into `destination` without
    faulting: memory that is not mapped or not readable fails the read instead. A system call
    (process_vm_readv) and nothing else, so it is safe in a signal handler. */
bool readOwnMemory (std::uintptr_t address, void* destination, std::size_t size) noexcept;

//==============================================================================
/** The mappings of this process as /proc/self/maps lists them, held in fixed storage so that
    a signal handler can fill it line by line and ask which module an address is in.

    Nothing here allocates, locks or calls into the loader. Lines beyond its capacity are left
    out: an address in them has no module. One thread fills and reads it at a time. */
class OwnMappings
{
public:
    /** Empties the table. */
    void clear() noexcept;

    /** Takes the next piece of the text of /proc/self/maps, in any split. */
    void addText (const char* text, std::size_t size) noexcept;

    /** Where the module that holds `address` starts in memory (its ELF header): the start of its
        mapping at file offset 0. 0 when no mapping holds it. */
    std::uintptr_t moduleStartOf (std::uintptr_t address) const noexcept;

private:
    void addLine() noexcept;

    struct Mapping
    {
        std::uintptr_t start, end, fileOffset;
        std::uint64_t device, inode;
    };

    static constexpr std::size_t capacity = 8192;
    static constexpr std::size_t lineCapacity = 96; // enough for the fields before the path

    Mapping mappings[capacity];
    std::size_t count = 0;
    char line[lineCapacity];
    std::size_t lineLength = 0;
};

//==============================================================================
/** One frame the walk went through: the address it goes on at, and whether that is a return
    address (one past a call, to look up one byte back) or where a signal interrupted it. */
struct WalkedFrame
{
    std::uintptr_t address;
    bool isReturnAddress;
};

/** Walks the stack of the thread that a signal interrupted, from the state the kernel saved
    for it (the third argument of an SA_SIGINFO handler), with the call frame information each
    module carries for its exceptions (.eh_frame, found through .eh_frame_hdr), and with frame
    pointers where a function has none.

    Safe in a signal handler: every read of memory goes through readOwnMemory(), the walk is
    bounded in frames and in the work per frame, nothing allocates, locks or calls the loader or
    the system's unwinder, whose locks the crash may have left taken. Where neither kind of
    information goes on, the walk ends there.

    Writes the callers of the interrupted function, outermost last, to `frames`, at most
    `capacity` of them; returns how many. The interrupted instruction itself is not among them. */
std::size_t walkStack (const void* signalContext, const OwnMappings& mappings, WalkedFrame* frames,
                       std::size_t capacity) noexcept;

/** The interrupted thread's program counter and stack pointer, from the same saved state. */
std::uintptr_t programCounterIn (const void* signalContext) noexcept;
std::uintptr_t stackPointerIn (const void* signalContext) noexcept;
} // namespace quarn::isolation
