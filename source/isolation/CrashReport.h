#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::isolation
{
/** Where a helper crashed, read from what its CrashReporter wrote before it died: the signal, the
    faulting address of a bad memory access, and the crashing thread's frames, each as a module
    and an offset into it, from the instruction that crashed outwards.

    The text comes from a process that runs a plug-in under development, so nothing in it is
    trusted: sizes and counts are bounded, and a frame that no mapping holds is left out.
*/
struct CrashReport
{
    struct Frame
    {
        std::string module;        ///< the file it was mapped from, as the helper's memory map names it
        std::uintptr_t offset = 0; ///< into the module's image, as its symbols and debug information count
    };

    int signal = 0;
    std::optional<std::uintptr_t> faultAddress;
    std::vector<Frame> frames;

    /** Whether the handler wrote the report to its end. Not: it was cut short (the helper died
        while writing it, or it was longer than we read), and frames may be missing. */
    bool complete = false;

    /** For a real-time thread the kernel ended with SIGXCPU for running without a pause past
        the helper's limit: that limit. */
    std::optional<std::chrono::microseconds> ranWithoutPause;

    /** How much of a report is read: far more than any helper's memory map needs. */
    static constexpr std::size_t maxBytes = 4u << 20;

    /** The report in `text`, or nothing when it says no signal. */
    static std::optional<CrashReport> read (std::string_view text);
};

/** For a helper ended because a real-time thread of its ran without a pause past its limit (a
    block in an endless loop): the reason to show with "Target stopped responding", "Its audio
    thread ran without a pause for 0.3 s". Nothing for a report of any other end. */
std::optional<std::string> describeRealtimeOverrun (const CrashReport& report);

/** A frame's function and source line, where the module's symbols and debug information say. */
struct FrameSymbol
{
    struct Call
    {
        std::string function; ///< demangled; empty when unknown
        std::string location; ///< "/path/File.cpp:42"; empty when unknown
    };

    std::string function; ///< demangled; empty when unknown
    std::string location; ///< "/path/File.cpp:42"; empty when unknown

    /** Where the compiler placed this function's code, when it inlined it: the function it was
        inlined into and the line of that call, innermost first; the last is the function the
        frame's code belongs to. */
    std::vector<Call> inlinedInto;
};

/** The lines a developer reads under "Target crashed": the faulting address, then the
    frames, those of modules for which `isTarget` is true listed one by one (function, source
    line, module and offset, then a line of its own for each function its code was inlined
    into, "  inlined into Foo::bar() at /src/Foo.cpp:12"), and each run of other frames (ours,
    the system's) folded into one line; last, whether the report was cut short. `symbols` is
    what lookUpFrames() found, or empty. */
std::vector<std::string> describeCrash (const CrashReport& report, const std::vector<FrameSymbol>& symbols,
                                        const std::function<bool (const std::string& module)>& isTarget);
} // namespace quarn::isolation
