/*
 * Recovers the chain of callers of a thread from the registers a signal handler was given.
 * walkStack() loops over single steps: each finds the module around the program counter through
 * OwnMappings, then its .eh_frame_hdr, the entry covering the address, and the row of rules that
 * applies there, and from these computes the caller's registers. Where that fails, the frame
 * pointer chain is tried for that frame. Memory that may not be mapped is reached through
 * readUpTo(), mostly by way of readOwnMemory() and Cursor, so a bad address gives a failed read
 * instead of a second fault. OwnMappings has to be filled through addText() before the walk, as
 * module lookups search only what it holds.
 */
#include "StackWalk.h"

#include <algorithm>
#include <cstring>
#include <link.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

// Everything here runs in a signal handler, on a small stack, after a crash that may have left
// any lock of the process taken: no allocation, no library call but plain system calls, every
// loop bounded.

namespace quarn::isolation
{
namespace
{
constexpr std::size_t pageSize = 4096; // a split at every 4 KiB is right for larger pages too

/** Reads what is readable of [address, address + size): the readable part of a range that runs
    into unmapped memory still comes, as the range is handed over split at page boundaries and
    the system call copies whole pieces. */
std::size_t readUpTo (std::uintptr_t address, void* destination, std::size_t size) noexcept
{
    // Enough for the largest request readOwnMemory() lets through: two pages' worth of bytes
    // touches at most three pages when it starts inside one. A larger range would be cut off after
    // the fourth piece and come back as a short count.
    constexpr int maxPieces = 4;
    iovec remote[maxPieces];
    int pieces = 0;

    for (auto at = address, left = size; left > 0 && pieces < maxPieces; ++pieces)
    {
        // Up to the next page boundary, or to the end of the range if that is nearer. For 256
        // bytes at 0x1ff0 the first piece is 4096 - 0xff0 = 16 bytes and the second the other 240,
        // so the 16 still arrive when the page at 0x2000 is not mapped.
        const auto take = std::min (left, pageSize - at % pageSize);
        remote[pieces] = { reinterpret_cast<void*> (at), take };
        at += take;
        left -= take;
    }

    iovec local { destination, size };
    // The kernel does the copy, so an unmapped source shows as an error or a short count where a
    // plain load would raise SIGSEGV inside the handler. An error, -1, becomes 0 bytes read.
    const auto got = ::process_vm_readv (::getpid(), &local, 1, remote, (unsigned long) pieces, 0);
    return got > 0 ? (std::size_t) got : 0;
}

//==============================================================================
// Registers by their DWARF numbers, as call frame information names them.
#if defined(__x86_64__)
constexpr int registerCount = 17; // rax ... r15, and the return address
// These index the registers array in DWARF order, where 7 is rsp and 6 is rbp; they are not the
// REG_* positions of the signal context.
constexpr int stackPointerRegister = 7;
constexpr int framePointerRegister = 6;

void readRegisters (const ucontext_t& context, std::uintptr_t* registers) noexcept
{
    // The position in this list is the DWARF number, and its order differs from the context's own:
    // rdx is 1 and rcx is 2. The last column stands for the return address and starts out as the
    // interrupted rip, which lets an expression based on register 16 see the current program
    // counter.
    constexpr int saved[registerCount] { REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                         REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP };

    for (int i = 0; i < registerCount; ++i)
        registers[i] = (std::uintptr_t) context.uc_mcontext.gregs[saved[i]];
}

std::uintptr_t savedProgramCounter (const ucontext_t& context) noexcept
{
    return (std::uintptr_t) context.uc_mcontext.gregs[REG_RIP];
}
#elif defined(__aarch64__)
constexpr int registerCount = 32; // x0 ... x30 (x30 the return address), sp
constexpr int stackPointerRegister = 31;
constexpr int framePointerRegister = 29;

void readRegisters (const ucontext_t& context, std::uintptr_t* registers) noexcept
{
    // The context keeps x0 to x30 in DWARF order already; sp is a separate field there and goes
    // into column 31 below.
    for (int i = 0; i < 31; ++i)
        registers[i] = (std::uintptr_t) context.uc_mcontext.regs[i];

    registers[stackPointerRegister] = (std::uintptr_t) context.uc_mcontext.sp;
}

std::uintptr_t savedProgramCounter (const ucontext_t& context) noexcept
{
    return (std::uintptr_t) context.uc_mcontext.pc;
}
#else
 #error "The crash reporter walks the stacks of x86_64 and aarch64 only"
#endif

/** A thread's registers at one frame of the walk. */
struct Registers
{
    // Indexed by DWARF register number. The program counter is held apart because it need not have
    // a column: on aarch64 the return address comes from x30, and the frame pointer step sets only
    // programCounter.
    std::uintptr_t values[registerCount];
    std::uintptr_t programCounter;
};

//==============================================================================
/** Reads memory forwards from an address through readOwnMemory, a small window at a time.
    A read that fails leaves the cursor failed; later reads return zeros. */
class Cursor
{
public:
    explicit Cursor (std::uintptr_t start) noexcept : position (start) {}

    bool isValid() const noexcept { return valid; }
    std::uintptr_t where() const noexcept { return position; }
    void moveTo (std::uintptr_t address) noexcept { position = address; }

    // Advances even when the fetch fails, and nothing sets `valid` back to true. A parser can
    // therefore read several fields in a row and ask isValid() once before it uses them.
    template <typename Value>
    Value read() noexcept
    {
        Value value {};

        if (! fetch (&value, sizeof (value)))
            valid = false;

        position += sizeof (value);
        return value;
    }

    // Seven bits a byte, lowest first, with the top bit saying that more follow: 0x90 0x01 is 0x10
    // + (1 << 7) = 144. Ten bytes is the most a 64-bit value takes (shifts 0 to 63); if the tenth
    // still asks for more, the cursor fails.
    std::uint64_t readUnsignedLeb() noexcept
    {
        std::uint64_t value = 0;

        for (unsigned shift = 0; shift < 64 && valid; shift += 7)
        {
            const auto byte = read<std::uint8_t>();
            value |= (std::uint64_t) (byte & 0x7f) << shift;

            if ((byte & 0x80) == 0)
                return value;
        }

        valid = false;
        return 0;
    }

    std::int64_t readSignedLeb() noexcept
    {
        std::uint64_t value = 0;

        for (unsigned shift = 0; shift < 64 && valid;)
        {
            const auto byte = read<std::uint8_t>();
            value |= (std::uint64_t) (byte & 0x7f) << shift;
            shift += 7;

            if ((byte & 0x80) == 0)
            {
                // Bit 6 of the last byte is the sign and is spread over all higher bits: the
                // single byte 0x78 gives 120 with everything from bit 7 up set, which is -8. After
                // a tenth byte the shift is 70, where shifting a 64-bit value would be undefined
                // and no bits are left to fill.
                if (shift < 64 && (byte & 0x40) != 0)
                    value |= ~std::uint64_t() << shift;

                return (std::int64_t) value;
            }
        }

        valid = false;
        return 0;
    }

private:
    bool fetch (void* destination, std::size_t size) noexcept
    {
        // Refills whenever the value is not wholly inside the window, starting the new window at
        // the value itself. That covers the first read (the window is empty), a value straddling
        // the window's end, and a moveTo() in either direction.
        if (position < windowStart || position + size > windowStart + windowSize)
        {
            windowStart = position;
            windowSize = readUpTo (position, window, sizeof (window));
        }

        // The window may be shorter than asked for near the end of mapped memory. Only the bytes
        // of this value have to be there, so an entry close to an unmapped page can still be read
        // to its last byte.
        if (position + size > windowStart + windowSize)
            return false;

        std::memcpy (destination, window + (position - windowStart), size);
        return true;
    }

    std::uintptr_t position;
    bool valid = true;
    // Saves a system call for every byte of the many one-byte reads. It lives inside the object,
    // and so on the handler's stack, and several cursors can be alive at once in nested calls: a
    // larger window costs that much stack for each.
    unsigned char window[256];
    std::uintptr_t windowStart = 0;
    std::size_t windowSize = 0;
};

//==============================================================================
// Pointer encodings of .eh_frame and .eh_frame_hdr (DW_EH_PE_*).
constexpr std::uint8_t encodingOmitted = 0xff;
// An encoding byte has three parts: the low four bits give the stored format, bits 4 to 6 what the
// value counts from, and this bit says that the result is the address of the pointer instead of
// the pointer. The value for an omitted pointer has all bits set and must be tested before the
// parts are taken.
constexpr std::uint8_t encodingIndirect = 0x80;
constexpr std::uint8_t encodingPcRelative = 0x10;
constexpr std::uint8_t encodingDataRelative = 0x30;
// The one table layout findDescription() accepts. Its binary search computes an entry's address
// from its index, which needs entries of a fixed size.
constexpr std::uint8_t tableEncoding = encodingDataRelative | 0x0b; // sdata4, from the header's start

/** A pointer in the encoding `encoding`; `dataBase` is what a data-relative one counts from. */
bool readEncoded (Cursor& cursor, std::uint8_t encoding, std::uintptr_t dataBase, std::uintptr_t& value) noexcept
{
    if (encoding == encodingOmitted)
        return false;

    // Taken before the value is read, since a pc-relative pointer counts from the address of its
    // own field.
    const auto fieldAt = cursor.where();

    switch (encoding & 0x0f)
    {
        case 0x00: value = cursor.read<std::uintptr_t>(); break;
        case 0x01: value = (std::uintptr_t) cursor.readUnsignedLeb(); break;
        case 0x02: value = cursor.read<std::uint16_t>(); break;
        case 0x03: value = cursor.read<std::uint32_t>(); break;
        case 0x04: value = (std::uintptr_t) cursor.read<std::uint64_t>(); break;
        case 0x09: value = (std::uintptr_t) cursor.readSignedLeb(); break;
        // Signed formats are widened through intptr_t so that a negative offset wraps round
        // correctly when the base is added: -16 with a field at 0x5000 gives 0x4ff0.
        case 0x0a: value = (std::uintptr_t) (std::intptr_t) cursor.read<std::int16_t>(); break;
        case 0x0b: value = (std::uintptr_t) (std::intptr_t) cursor.read<std::int32_t>(); break;
        case 0x0c: value = (std::uintptr_t) cursor.read<std::int64_t>(); break;
        default: return false;
    }

    switch (encoding & 0x70)
    {
        case 0x00: break;
        case encodingPcRelative: value += fieldAt; break;
        case encodingDataRelative: value += dataBase; break;
        default: return false; // text- and function-relative ones are not used on these machines
    }

    if ((encoding & encodingIndirect) != 0)
        return readOwnMemory (value, &value, sizeof (value));

    return cursor.isValid();
}

//==============================================================================
/** Where a module keeps its .eh_frame_hdr in memory, from its ELF headers; 0 if it has none. */
std::uintptr_t frameHeaderOf (std::uintptr_t moduleStart) noexcept
{
    ElfW (Ehdr) header {};

    // The entry size has to match because the loop below steps by sizeof (segment), and the limit
    // on the count bounds the number of reads if the header is garbage.
    if (! readOwnMemory (moduleStart, &header, sizeof (header)) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_phentsize != sizeof (ElfW (Phdr)) || header.e_phnum > 256)
        return 0;

    std::uintptr_t firstLoad = 0, frameHeader = 0;
    bool foundLoad = false;

    for (int i = 0; i < header.e_phnum; ++i)
    {
        ElfW (Phdr) segment {};

        // The program headers are read from the mapped image, at their file offset from its start,
        // so no file has to be opened.
        if (! readOwnMemory (moduleStart + header.e_phoff + (std::size_t) i * sizeof (segment), &segment, sizeof (segment)))
            return 0;

        // The segment loaded from file offset 0 is the one that lies at moduleStart, and its
        // linked address ties the two numberings together. With a linked address of 0 and a module
        // at 0x7f0000000000, a frame header at 0x2010 is found at 0x7f0000002010; linked and
        // loaded at 0x400000, one at 0x402010 stays there.
        if (segment.p_type == PT_LOAD && segment.p_offset == 0 && ! foundLoad)
        {
            firstLoad = segment.p_vaddr;
            foundLoad = true;
        }
        else if (segment.p_type == PT_GNU_EH_FRAME)
        {
            frameHeader = segment.p_vaddr;
        }
    }

    // The module is loaded at moduleStart - firstLoad: its addresses count from there.
    return foundLoad && frameHeader != 0 ? moduleStart - firstLoad + frameHeader : 0;
}

/** The frame description entry for `address` in the sorted table of .eh_frame_hdr; 0 if none. */
std::uintptr_t findDescription (std::uintptr_t frameHeader, std::uintptr_t address) noexcept
{
    Cursor cursor (frameHeader);
    const auto version = cursor.read<std::uint8_t>();
    const auto framePointerEncoding = cursor.read<std::uint8_t>();
    const auto countEncoding = cursor.read<std::uint8_t>();
    const auto entryEncoding = cursor.read<std::uint8_t>();
    std::uintptr_t frames = 0, count = 0;

    // The pointer to the frames is decoded only to move the cursor on to the count; the search
    // needs just the count and the table that follows it.
    if (version != 1 || entryEncoding != tableEncoding || ! readEncoded (cursor, framePointerEncoding, frameHeader, frames)
        || ! readEncoded (cursor, countEncoding, frameHeader, count))
        return 0;

    // Entries of two signed 32-bit words each: where a function starts, where its entry is.
    const auto table = cursor.where();
    // Looks for the last entry that starts at or before the address. With starts 0x1000, 0x1400
    // and 0x2000 and address 0x1500, the middle entry 1 fits and is kept, entry 2 is too high, and
    // entry 1 remains. The table has no function ends, so an address in a gap also gets an entry;
    // readDescription() turns it down by its range.
    std::uintptr_t low = 0, high = count;
    std::uintptr_t found = 0;

    // Halving a 64-bit range needs no more than 64 steps, so the bound cuts off no real search.
    for (int step = 0; low < high && step < 64; ++step)
    {
        const auto middle = low + (high - low) / 2;
        std::int32_t entry[2] {};

        if (! readOwnMemory (table + middle * sizeof (entry), entry, sizeof (entry)))
            return 0;

        if (frameHeader + (std::uintptr_t) (std::intptr_t) entry[0] <= address)
        {
            found = frameHeader + (std::uintptr_t) (std::intptr_t) entry[1];
            low = middle + 1;
        }
        else
        {
            high = middle;
        }
    }

    return found;
}

//==============================================================================
/** How to find a register's value in the caller, as the call frame information says. */
struct Rule
{
    enum Kind : std::uint8_t
    {
        sameValue,
        // The caller's value cannot be recovered. For the return address column this marks the
        // outermost frame.
        undefined,
        savedAtOffset,   // at CFA + value
        valueIsOffset,   // CFA + value
        inRegister,      // the register numbered value
        savedAtExpression, // at the address the expression at value computes
        valueIsExpression
    };

    // A register no instruction mentions keeps the value it has in the callee.
    Kind kind = sameValue;
    std::int64_t value = 0;
};

/** The rules at one instruction: the canonical frame address (CFA) and every register. */
struct Row
{
    // Rules and CFA belong together in one object because the remember and restore instructions
    // save and bring back the whole row.
    Rule rules[registerCount];
    int cfaRegister = stackPointerRegister;
    std::int64_t cfaOffset = 0;
    std::uintptr_t cfaExpression = 0; // 0: the CFA is the register plus the offset
};

/** What a common information entry says for all the descriptions that use it. */
struct CommonInformation
{
    // The two alignments are factors: advances are multiplied by the first and most offsets by the
    // second. With a data factor of -8, a stored offset of 2 means 16 bytes below the CFA.
    std::uint64_t codeAlignment = 1;
    std::int64_t dataAlignment = 1;
    std::uint64_t returnColumn = 0;
    std::uint8_t pointerEncoding = 0;
    bool hasAugmentationData = false;
    bool isSignalFrame = false;
    std::uintptr_t instructions = 0, end = 0;
};

/** Reads an entry's length, and where it ends. */
bool readLength (Cursor& cursor, std::uintptr_t& end) noexcept
{
    std::uint64_t length = cursor.read<std::uint32_t>();

    // This value is the escape to a 64-bit length that follows. The entry's end counts from behind
    // whichever length field was used, so it is computed only after this.
    if (length == 0xffffffff)
        length = cursor.read<std::uint64_t>();

    end = cursor.where() + (std::uintptr_t) length;
    // A length of 0 is the terminator of .eh_frame, not an entry. The upper limit of 16 MiB turns
    // away lengths read from memory that holds no entry.
    return cursor.isValid() && length != 0 && length < (1u << 24);
}

bool readCommonInformation (std::uintptr_t at, CommonInformation& info) noexcept
{
    Cursor cursor (at);

    // In .eh_frame the word after the length is 0 for a common entry, while a description has its
    // distance back to the common entry there.
    if (! readLength (cursor, info.end) || cursor.read<std::uint32_t>() != 0)
        return false;

    const auto version = cursor.read<std::uint8_t>();
    char augmentation[8] {};

    for (std::size_t i = 0;; ++i)
    {
        const auto c = cursor.read<char>();

        if (c == 0)
            break;

        // At most seven letters are kept, so the zero-filled array still ends in the 0 that the
        // loop over the letters stops at.
        if (i + 1 >= sizeof (augmentation) || ! cursor.isValid())
            return false;

        augmentation[i] = c;
    }

    if (version != 1 && version != 3 && version != 4)
        return false;

    if (version == 4)
        cursor.moveTo (cursor.where() + 2); // address and segment selector sizes

    info.codeAlignment = cursor.readUnsignedLeb();
    info.dataAlignment = cursor.readSignedLeb();
    info.returnColumn = version == 1 ? cursor.read<std::uint8_t>() : cursor.readUnsignedLeb();

    // A leading z promises the length of the augmentation data. With it, data nobody here asks for
    // can be jumped over; any other non-empty augmentation has an unknown layout and is refused
    // below.
    if (augmentation[0] == 'z')
    {
        info.hasAugmentationData = true;
        const auto length = cursor.readUnsignedLeb();
        const auto dataEnd = cursor.where() + (std::uintptr_t) length;

        // The data lies in the order of the letters, so a field of no interest, such as L's
        // encoding byte or P's pointer, still has to be consumed to reach an R behind it.
        for (const auto* c = augmentation + 1; *c != 0; ++c)
        {
            if (*c == 'R')
            {
                info.pointerEncoding = cursor.read<std::uint8_t>();
            }
            else if (*c == 'L')
            {
                cursor.read<std::uint8_t>();
            }
            else if (*c == 'P')
            {
                std::uintptr_t personality = 0;
                readEncoded (cursor, (std::uint8_t) (cursor.read<std::uint8_t>() & 0x7f), 0, personality); // its address, not what is there
            }
            else if (*c == 'S')
            {
                info.isSignalFrame = true;
            }
        }

        cursor.moveTo (dataEnd);
    }
    else if (augmentation[0] != 0)
    {
        return false;
    }

    info.instructions = cursor.where();
    // A code factor of 0 would leave every advance where it is, and the row for the function's
    // start would then be taken as the row for any address in it.
    return cursor.isValid() && info.codeAlignment != 0 && info.end > info.instructions;
}

/** The description that covers `address`: its instructions, and those of its common entry. */
bool readDescription (std::uintptr_t at, std::uintptr_t address, CommonInformation& info, std::uintptr_t& start,
                      std::uintptr_t& instructions, std::uintptr_t& end) noexcept
{
    Cursor cursor (at);

    if (! readLength (cursor, end))
        return false;

    const auto pointerField = cursor.where();
    const auto backToCommon = cursor.read<std::uint32_t>();

    // The distance counts back from its own field: a value of 0x20 in a field at 0x5020 leads to
    // the common entry at 0x5000. It has to be read first, as it tells how the pointers further on
    // are encoded.
    if (backToCommon == 0 || ! readCommonInformation (pointerField - backToCommon, info))
        return false;

    std::uintptr_t range = 0;

    // The range is a length, relative to nothing, so only the format bits of the encoding apply:
    // 0x1b for the start becomes 0x0b for the range. Testing address < start first keeps the
    // subtraction after it from wrapping.
    if (! readEncoded (cursor, info.pointerEncoding, 0, start) || ! readEncoded (cursor, info.pointerEncoding & 0x0f, 0, range)
        || address < start || address - start >= range)
        return false;

    if (info.hasAugmentationData)
        cursor.moveTo (cursor.where() + (std::uintptr_t) cursor.readUnsignedLeb());

    instructions = cursor.where();
    return cursor.isValid() && end >= instructions;
}

//==============================================================================
/** Runs call frame instructions from `from` to `to` into `row`, up to the one that applies at
    `address` (instructions at `location` and after it, as advances move it). */
bool runInstructions (std::uintptr_t from, std::uintptr_t to, const CommonInformation& info, std::uintptr_t location,
                      std::uintptr_t address, const Row& initial, Row& row) noexcept
{
    // Remembered rows lie on the handler's stack, and a Row holds a 16-byte rule for each
    // register, so raising this limit makes the frame noticeably larger. Code that nests deeper
    // fails here and falls back to the frame pointer.
    constexpr int rememberLimit = 8;
    Row remembered[rememberLimit];
    int rememberedCount = 0;
    Cursor cursor (from);

    const auto setRule = [&row] (std::uint64_t column, Rule::Kind kind, std::int64_t value) noexcept
    {
        // Columns beyond the tracked ones, such as vector registers, are dropped without failing:
        // their operands have been read, and the walk does not need their values.
        if (column < (std::uint64_t) registerCount)
            row.rules[column] = { kind, value };
    };

    // Moves the location on; true once it is past the address, where the row is complete.
    const auto advanceBy = [&] (std::uint64_t delta) noexcept
    {
        // A row holds from its location up to the next one. For address 0x1004, an advance of 4
        // from 0x1000 continues, since what follows applies there already; for 0x1003 it stops
        // with the row as it was.
        location += (std::uintptr_t) (delta * info.codeAlignment);
        return location > address;
    };

    for (int step = 0; cursor.where() < to && cursor.isValid() && step < 4096; ++step)
    {
        const auto op = cursor.read<std::uint8_t>();
        const auto operand = (std::uint64_t) (op & 0x3f);

        // The three commonest instructions sit in the top two bits with an operand in the other
        // six: 0x44 is an advance by 4 code units.
        if ((op >> 6) == 1)
        {
            if (advanceBy (operand))
                return true;

            continue;
        }

        if ((op >> 6) == 2)
        {
            // The bytes 0x86 0x02 with a data factor of -8 say that register 6 is saved at CFA -
            // 16.
            setRule (operand, Rule::savedAtOffset, (std::int64_t) cursor.readUnsignedLeb() * info.dataAlignment);
            continue;
        }

        if ((op >> 6) == 3)
        {
            // Goes back to the rule the common entry set up, not to the previous one. While the
            // common entry itself runs, `initial` and `row` are the same object and this changes
            // nothing.
            if (operand < (std::uint64_t) registerCount)
                row.rules[operand] = initial.rules[operand];

            continue;
        }

        switch (op)
        {
            case 0x00: break; // nop
            case 0x01:
            {
                std::uintptr_t newLocation = 0;

                if (! readEncoded (cursor, info.pointerEncoding, 0, newLocation))
                    return false;

                if (newLocation > address)
                    return true;

                location = newLocation;
                break;
            }
            case 0x02: if (advanceBy (cursor.read<std::uint8_t>())) return true; break;
            case 0x03: if (advanceBy (cursor.read<std::uint16_t>())) return true; break;
            case 0x04: if (advanceBy (cursor.read<std::uint32_t>())) return true; break;
            case 0x05:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, Rule::savedAtOffset, (std::int64_t) cursor.readUnsignedLeb() * info.dataAlignment);
                break;
            }
            case 0x06:
            {
                const auto column = cursor.readUnsignedLeb();

                if (column < (std::uint64_t) registerCount)
                    row.rules[column] = initial.rules[column];

                break;
            }
            case 0x07: setRule (cursor.readUnsignedLeb(), Rule::undefined, 0); break;
            case 0x08: setRule (cursor.readUnsignedLeb(), Rule::sameValue, 0); break;
            case 0x09:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, Rule::inRegister, (std::int64_t) cursor.readUnsignedLeb());
                break;
            }
            case 0x0a:
                if (rememberedCount == rememberLimit)
                    return false;

                // Compilers put this before an epilogue in the middle of a function and restore
                // after it, so that the code behind an early return gets the rules of the body
                // again.
                remembered[rememberedCount++] = row;
                break;
            case 0x0b:
                if (rememberedCount == 0)
                    return false;

                row = remembered[--rememberedCount];
                break;
            case 0x0c:
                row.cfaRegister = (int) cursor.readUnsignedLeb();
                // Used as it stands, in bytes, unlike the signed form in case 0x12, which is
                // multiplied by the data factor. Clearing the expression puts register plus offset
                // back in force.
                row.cfaOffset = (std::int64_t) cursor.readUnsignedLeb();
                row.cfaExpression = 0;
                break;
            // Changes the register alone and keeps the offset, as when a prologue has copied the
            // stack pointer to the frame pointer; the next case is the counterpart.
            case 0x0d: row.cfaRegister = (int) cursor.readUnsignedLeb(); row.cfaExpression = 0; break;
            case 0x0e: row.cfaOffset = (std::int64_t) cursor.readUnsignedLeb(); break;
            case 0x0f:
                // Only the address is kept, pointing at the expression's length, which evaluate()
                // reads first. It cannot be computed yet: the registers are not known here, and a
                // later instruction may replace it.
                row.cfaExpression = cursor.where();
                cursor.moveTo (cursor.where() + (std::uintptr_t) cursor.readUnsignedLeb());
                break;
            case 0x10:
            case 0x16:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, op == 0x10 ? Rule::savedAtExpression : Rule::valueIsExpression, (std::int64_t) cursor.where());
                cursor.moveTo (cursor.where() + (std::uintptr_t) cursor.readUnsignedLeb());
                break;
            }
            case 0x11:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, Rule::savedAtOffset, cursor.readSignedLeb() * info.dataAlignment);
                break;
            }
            case 0x12:
                row.cfaRegister = (int) cursor.readUnsignedLeb();
                row.cfaOffset = cursor.readSignedLeb() * info.dataAlignment;
                row.cfaExpression = 0;
                break;
            case 0x13: row.cfaOffset = cursor.readSignedLeb() * info.dataAlignment; break;
            case 0x14:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, Rule::valueIsOffset, (std::int64_t) cursor.readUnsignedLeb() * info.dataAlignment);
                break;
            }
            case 0x15:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, Rule::valueIsOffset, cursor.readSignedLeb() * info.dataAlignment);
                break;
            }
            case 0x2d: break; // GNU_window_save, or AArch64's return address signing state
            // The operand has no use in the walk but must be consumed, or its bytes would be taken
            // for instructions.
            case 0x2e: cursor.readUnsignedLeb(); break; // GNU_args_size
            case 0x2f:
            {
                const auto column = cursor.readUnsignedLeb();
                setRule (column, Rule::savedAtOffset, -(std::int64_t) cursor.readUnsignedLeb() * info.dataAlignment);
                break;
            }
            // The length of an unknown instruction's operands is unknown too, so nothing behind it
            // could be read reliably.
            default: return false;
        }
    }

    return cursor.isValid();
}

//==============================================================================
/** Evaluates the DWARF expression at `at` (its length first), with `initial` on the stack, as
    call frame information uses them: register values, constants, arithmetic, reading memory. */
bool evaluate (std::uintptr_t at, std::uintptr_t initial, bool pushInitial, const Registers& registers,
               std::uintptr_t& result) noexcept
{
    constexpr int stackLimit = 16;
    std::uintptr_t stack[stackLimit];
    int depth = 0;

    // Expressions for a register start with the CFA on the stack; the one that computes the CFA
    // itself starts empty.
    if (pushInitial)
        stack[depth++] = initial;

    Cursor cursor (at);
    const auto end = cursor.where() + (std::uintptr_t) cursor.readUnsignedLeb();
    bool fine = cursor.isValid();

    // Overflow here and underflow in pop() clear `fine` instead of returning, which ends the loop
    // and makes the final result false. The operations below can thus pop and push without checks
    // of their own.
    const auto push = [&] (std::uintptr_t value) noexcept
    {
        if (depth == stackLimit)
            fine = false;
        else
            stack[depth++] = value;
    };

    const auto pop = [&] () noexcept -> std::uintptr_t
    {
        if (depth == 0)
        {
            fine = false;
            return 0;
        }

        return stack[--depth];
    };

    for (int step = 0; fine && cursor.where() < end && step < 256; ++step)
    {
        const auto op = cursor.read<std::uint8_t>();

        if (op >= 0x30 && op <= 0x4f) // lit0 ... lit31
        {
            push (op - 0x30u);
        }
        else if (op >= 0x70 && op <= 0x8f) // breg0 ... breg31
        {
            const auto offset = cursor.readSignedLeb();
            // The register number is part of the opcode: 0x77 followed by 0x08 pushes register 7
            // plus 8, on x86_64 rsp + 8. The opcodes reach up to register 31, more than x86_64 has
            // columns, hence the check.
            const auto reg = op - 0x70;

            if (reg >= registerCount)
                return false;

            push (registers.values[reg] + (std::uintptr_t) offset);
        }
        else
        {
            switch (op)
            {
                case 0x03: push (cursor.read<std::uintptr_t>()); break; // addr
                case 0x06: // deref
                {
                    std::uintptr_t value = 0;
                    fine = fine && readOwnMemory (pop(), &value, sizeof (value));
                    push (value);
                    break;
                }
                case 0x08: push (cursor.read<std::uint8_t>()); break;
                case 0x09: push ((std::uintptr_t) (std::intptr_t) cursor.read<std::int8_t>()); break;
                case 0x0a: push (cursor.read<std::uint16_t>()); break;
                case 0x0b: push ((std::uintptr_t) (std::intptr_t) cursor.read<std::int16_t>()); break;
                case 0x0c: push (cursor.read<std::uint32_t>()); break;
                case 0x0d: push ((std::uintptr_t) (std::intptr_t) cursor.read<std::int32_t>()); break;
                case 0x0e: push ((std::uintptr_t) cursor.read<std::uint64_t>()); break;
                case 0x0f: push ((std::uintptr_t) cursor.read<std::int64_t>()); break;
                case 0x10: push ((std::uintptr_t) cursor.readUnsignedLeb()); break;
                case 0x11: push ((std::uintptr_t) cursor.readSignedLeb()); break;
                case 0x12: { const auto a = pop(); push (a); push (a); break; } // dup
                case 0x13: pop(); break; // drop
                // The first pop yields the top of the stack, so `b` is the operand pushed last.
                // That order matters for the operations that are not symmetric: pushing 10, then
                // 3, then subtracting gives 7.
                case 0x14: { const auto b = pop(), a = pop(); push (a); push (b); push (a); break; } // over
                case 0x16: { const auto b = pop(), a = pop(); push (b); push (a); break; } // swap
                case 0x1a: { const auto b = pop(), a = pop(); push (a & b); break; }
                case 0x1c: { const auto b = pop(), a = pop(); push (a - b); break; }
                case 0x21: { const auto b = pop(), a = pop(); push (a | b); break; }
                case 0x22: { const auto b = pop(), a = pop(); push (a + b); break; }
                case 0x23: push (pop() + (std::uintptr_t) cursor.readUnsignedLeb()); break; // plus_uconst
                // Shifting by 64 or more is undefined in C++, while every bit would be gone
                // anyway, so the result is 0.
                case 0x24: { const auto b = pop(), a = pop(); push (b < 64 ? a << b : 0); break; }
                case 0x25: { const auto b = pop(), a = pop(); push (b < 64 ? a >> b : 0); break; }
                case 0x29: { const auto b = pop(), a = pop(); push (a == b ? 1 : 0); break; }
                // Comparisons are signed and leave 1 or 0, which expressions go on to calculate
                // with. For example, rsp + 8 + (((rip & 15) >= 11) << 3) with rsp 0x7000 and a rip
                // ending in 0xc gives 0x7008 + 8 = 0x7010.
                case 0x2a: { const auto b = pop(), a = pop(); push ((std::intptr_t) a >= (std::intptr_t) b ? 1 : 0); break; }
                case 0x2d: { const auto b = pop(), a = pop(); push ((std::intptr_t) a < (std::intptr_t) b ? 1 : 0); break; }
                case 0x92: // bregx
                {
                    const auto reg = cursor.readUnsignedLeb();
                    const auto offset = cursor.readSignedLeb();

                    if (reg >= (std::uint64_t) registerCount)
                        return false;

                    push (registers.values[reg] + (std::uintptr_t) offset);
                    break;
                }
                case 0x96: break; // nop
                // Branches are among the operations refused, so evaluation runs straight through
                // the bytes.
                default: return false;
            }
        }
    }

    // The result is whatever is on top. An expression that left nothing clears `fine` in this pop,
    // which is why it comes before the return.
    result = pop();
    return fine && cursor.isValid();
}

//==============================================================================
enum class Step
{
    unwound,
    // Kept apart from `failed` because walkStack() ends the walk on this one but tries the frame
    // pointer after a failure.
    outermost, // the frame says it has no caller
    failed
};

/** Unwinds one frame with the call frame information of the module that holds `lookUp`. */
Step stepWithFrameInformation (const OwnMappings& mappings, std::uintptr_t lookUp, Registers& registers,
                               bool& wasSignalFrame) noexcept
{
    // Each lookup returns 0 for nothing found and is skipped when the one before it did, so the
    // single test of `description` below covers all three.
    const auto moduleStart = mappings.moduleStartOf (lookUp);
    const auto frameHeader = moduleStart != 0 ? frameHeaderOf (moduleStart) : 0;
    const auto description = frameHeader != 0 ? findDescription (frameHeader, lookUp) : 0;
    CommonInformation info;
    std::uintptr_t start = 0, instructions = 0, end = 0;

    // The return column is used as an index at the end, so it is checked against the tracked
    // registers here.
    if (description == 0 || ! readDescription (description, lookUp, info, start, instructions, end)
        || info.returnColumn >= (std::uint64_t) registerCount)
        return Step::failed;

    Row initial;

    // No location is greater than the highest address, so the common entry's instructions run to
    // their end instead of stopping at an advance.
    if (! runInstructions (info.instructions, info.end, info, 0, ~std::uintptr_t(), initial, initial))
        return Step::failed;

    // The description builds on the common entry's row, and `initial` stays untouched beside it
    // for the restore instructions.
    Row row = initial;

    if (! runInstructions (instructions, end, info, start, lookUp, initial, row))
        return Step::failed;

    std::uintptr_t cfa = 0;

    if (row.cfaExpression != 0)
    {
        if (! evaluate (row.cfaExpression, 0, false, registers, cfa))
            return Step::failed;
    }
    else if (row.cfaRegister >= 0 && row.cfaRegister < registerCount)
    {
        cfa = registers.values[row.cfaRegister] + (std::uintptr_t) row.cfaOffset;
    }
    else
    {
        return Step::failed;
    }

    // Rules are computed from the callee's registers, so results go into a copy: writing in place
    // would feed an already restored value to a later rule. It also leaves `registers` unchanged
    // on failure, which the frame pointer step then relies on.
    Registers caller = registers;
    // The CFA is by definition the caller's stack pointer at the call. Set before the loop, it
    // stands unless the row has a rule of its own for the stack pointer.
    caller.values[stackPointerRegister] = cfa;
    bool hasReturnAddress = true;

    for (int column = 0; column < registerCount; ++column)
    {
        const auto& rule = row.rules[column];
        auto& value = caller.values[column];
        std::uintptr_t address = 0;

        switch (rule.kind)
        {
            case Rule::sameValue: break;
            case Rule::undefined: value = 0; hasReturnAddress = hasReturnAddress && (std::uint64_t) column != info.returnColumn; break;
            case Rule::savedAtOffset:
                if (! readOwnMemory (cfa + (std::uintptr_t) rule.value, &value, sizeof (value)))
                    return Step::failed;
                break;
            case Rule::valueIsOffset: value = cfa + (std::uintptr_t) rule.value; break;
            case Rule::inRegister:
                if (rule.value < 0 || rule.value >= registerCount)
                    return Step::failed;
                value = registers.values[rule.value];
                break;
            case Rule::savedAtExpression:
                if (! evaluate ((std::uintptr_t) rule.value, cfa, true, registers, address)
                    || ! readOwnMemory (address, &value, sizeof (value)))
                    return Step::failed;
                break;
            case Rule::valueIsExpression:
                if (! evaluate ((std::uintptr_t) rule.value, cfa, true, registers, value))
                    return Step::failed;
                break;
        }
    }

    if (! hasReturnAddress)
        return Step::outermost;

    // With no rule for the return column the register's present value is taken. That suits an
    // aarch64 leaf function, whose return address is still in x30.
    caller.programCounter = caller.values[info.returnColumn];
    wasSignalFrame = info.isSignalFrame;
    registers = caller;
    return Step::unwound;
}

/** Unwinds one frame by the frame pointer chain: for code without call frame information. */
Step stepWithFramePointer (Registers& registers) noexcept
{
    const auto framePointer = registers.values[framePointerRegister];
    std::uintptr_t saved[2] {}; // the caller's frame pointer, and the return address

    // A register used for something else rarely passes these tests: a frame record is aligned and
    // not below the stack pointer. The last also guarantees that the new stack pointer is above
    // the old one, as walkStack() demands.
    if (framePointer == 0 || framePointer % sizeof (void*) != 0 || framePointer < registers.values[stackPointerRegister]
        || ! readOwnMemory (framePointer, saved, sizeof (saved)))
        return Step::failed;

    registers.values[framePointerRegister] = saved[0];
    // The caller's stack begins just above the two saved words: with the frame pointer at 0x7000
    // they are read from 0x7000 and 0x7008, and the stack pointer becomes 0x7010.
    registers.values[stackPointerRegister] = framePointer + sizeof (saved);
    registers.programCounter = saved[1];
    return Step::unwound;
}

//==============================================================================
std::uint64_t parseHex (const char*& text, const char* end) noexcept
{
    // Stops at the first character that is no lower-case hex digit and leaves `text` there. No
    // digits at all give 0, so it is the skip() that follows which notices a malformed field.
    std::uint64_t value = 0;

    for (; text < end; ++text)
    {
        const auto c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;

        if (digit < 0)
            break;

        value = value * 16 + (std::uint64_t) digit;
    }

    return value;
}

bool skip (const char*& text, const char* end, char expected) noexcept
{
    // Moves on only over a match; the end of the line counts as a mismatch, so a truncated line is
    // given up at the next separator.
    if (text == end || *text != expected)
        return false;

    ++text;
    return true;
}
} // namespace

//==============================================================================
bool readOwnMemory (std::uintptr_t address, void* destination, std::size_t size) noexcept
{
    // All or nothing, as callers decode whole structures. After a false return the destination may
    // still hold the readable first part. The size limit keeps the request within the pieces
    // readUpTo() can describe.
    return size <= 2 * pageSize && readUpTo (address, destination, size) == size;
}

void OwnMappings::clear() noexcept
{
    // Both are reset so that a new listing neither adds to the old mappings nor continues an
    // unfinished line.
    count = 0;
    lineLength = 0;
}

void OwnMappings::addText (const char* text, std::size_t size) noexcept
{
    // Text may come in chunks cut anywhere: an incomplete line waits in `line` for the next call.
    // A mapping is added only when its newline arrives, so the text has to end with one for the
    // last line to count.
    for (std::size_t i = 0; i < size; ++i)
    {
        if (text[i] == '\n')
        {
            addLine();
            lineLength = 0;
        }
        else if (lineLength < lineCapacity)
        {
            // What exceeds the buffer is dropped up to the newline. The path comes last in a line
            // and is not used, so the fields that matter are at the front.
            line[lineLength++] = text[i];
        }
    }
}

void OwnMappings::addLine() noexcept
{
    // "start-end perms offset major:minor inode path"
    const char* at = line;
    const auto* end = line + lineLength;
    Mapping mapping {};
    mapping.start = (std::uintptr_t) parseHex (at, end);

    // Once the table is full, further mappings are left out and addresses in them belong to no
    // module.
    if (count == capacity || ! skip (at, end, '-'))
        return;

    mapping.end = (std::uintptr_t) parseHex (at, end);

    if (! skip (at, end, ' ') || end - at < 5)
        return;

    at += 5; // the permissions and their space

    mapping.fileOffset = (std::uintptr_t) parseHex (at, end);

    if (! skip (at, end, ' '))
        return;

    const auto major = parseHex (at, end);

    if (! skip (at, end, ':'))
        return;

    // Both halves go into one number to compare: 08:01 becomes 0x800000001.
    mapping.device = (major << 32) | parseHex (at, end);

    if (! skip (at, end, ' '))
        return;

    // Decimal, unlike the fields before it. It stays 0 for memory that belongs to no file, which
    // moduleStartOf() relies on.
    for (; at < end && *at >= '0' && *at <= '9'; ++at)
        mapping.inode = mapping.inode * 10 + (std::uint64_t) (*at - '0');

    if (mapping.end > mapping.start)
        mappings[count++] = mapping;
}

std::uintptr_t OwnMappings::moduleStartOf (std::uintptr_t address) const noexcept
{
    // The end is exclusive, so an address on the border of two adjoining mappings belongs to the
    // upper one.
    const auto* holder = std::find_if (mappings, mappings + count, [address] (const Mapping& m)
                                       { return address >= m.start && address < m.end; });

    if (holder == mappings + count)
        return 0;

    // A file's image starts at its mapping from offset 0; memory of no file (the kernel's vDSO)
    // is one mapping whose start is its image's.
    std::uintptr_t start = holder->start - std::min (holder->fileOffset, holder->start);

    // Start minus file offset is only a first estimate, since a segment may be loaded further from
    // the image's start than its offset says: mapped at 0x3000 from offset 0x2000 it gives 0x1000,
    // though the mapping from offset 0 may be at 0. The lower one wins. The device is compared as
    // well because inode numbers repeat between file systems, and inode 0 would match all memory
    // without a file.
    if (holder->inode != 0)
        for (std::size_t i = 0; i < count; ++i)
            if (mappings[i].inode == holder->inode && mappings[i].device == holder->device && mappings[i].fileOffset == 0)
                start = std::min (start, mappings[i].start);

    return start;
}

std::uintptr_t programCounterIn (const void* signalContext) noexcept
{
    // The pointer has to be the context argument the kernel passes to a handler installed with
    // SA_SIGINFO; it is cast without any check.
    return savedProgramCounter (*static_cast<const ucontext_t*> (signalContext));
}

std::uintptr_t stackPointerIn (const void* signalContext) noexcept
{
    // Goes through the whole register array so that the difference between the architectures stays
    // in readRegisters().
    Registers registers {};
    readRegisters (*static_cast<const ucontext_t*> (signalContext), registers.values);
    return registers.values[stackPointerRegister];
}

std::size_t walkStack (const void* signalContext, const OwnMappings& mappings, WalkedFrame* frames, std::size_t capacity) noexcept
{
    const auto& context = *static_cast<const ucontext_t*> (signalContext);
    Registers registers {};
    readRegisters (context, registers.values);
    registers.programCounter = savedProgramCounter (context);

    // Counts callers only: the interrupted location itself is not stored, as programCounterIn()
    // gives it. The first frame written is the place it returns to.
    std::size_t count = 0;
    bool interrupted = true; // the first frame is where the signal came, not a return address

    while (count < capacity)
    {
        // A return address is one past its call, which may be the last instruction of its
        // function: the call itself is one byte back.
        const auto lookUp = interrupted ? registers.programCounter : registers.programCounter - 1;
        // Remembered before the step, which overwrites `registers` with the caller's.
        const auto previousStack = registers.values[stackPointerRegister];
        bool wasSignalFrame = false;
        auto step = stepWithFrameInformation (mappings, lookUp, registers, wasSignalFrame);

        // Tried for this frame alone; the next one starts with the call frame information again,
        // so a stretch of code without it does not spoil the rest of the walk.
        if (step == Step::failed)
            step = stepWithFramePointer (registers);

        // Each caller's frame is further up the stack, but for a signal's, which may be on
        // another stack altogether.
        if (step != Step::unwound || registers.programCounter == 0
            || (! wasSignalFrame && registers.values[stackPointerRegister] <= previousStack))
            break;

        // Above a signal frame the program counter is again an instruction that was interrupted,
        // so the next lookup must not go one byte back. Updated before the frame is stored, whose
        // second value is true for a return address and false for an exact location.
        interrupted = wasSignalFrame;
        frames[count++] = { registers.programCounter, ! interrupted };
    }

    return count;
}
} // namespace quarn::isolation
