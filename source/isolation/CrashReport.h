#pragma once

#include "FileDescriptor.h"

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

    /** The report in `text`, or nothing when it says no signal. */
    static std::optional<CrashReport> read (std::string_view text);
};

/** A frame's function and source line, where the module's symbols and debug information say. */
struct FrameSymbol
{
    std::string function; ///< demangled; empty when unknown
    std::string location; ///< "/path/File.cpp:42"; empty when unknown
};

/** The frames' modules, opened when the crash is found: a private copy may be deleted while
    its frames are looked up. */
struct OpenedModules
{
    std::vector<std::pair<std::string, UniqueFd>> files; // path as the report names it, and the open file

    static OpenedModules open (const std::vector<CrashReport::Frame>& frames);
};

/** Looks the frames up with addr2line from binutils, one run per module, each within the
    deadline. Empty when addr2line is not installed; otherwise one entry per frame. */
std::vector<FrameSymbol> lookUpFrames (const std::vector<CrashReport::Frame>& frames, const OpenedModules& modules,
                                       std::chrono::steady_clock::time_point deadline);

/** The lines a developer reads under "Target crashed": the faulting address, then the
    frames, those of modules for which `isTarget` is true listed one by one (function, source
    line, module and offset), and each run of other frames (ours, the system's) folded into
    one line. `symbols` is what lookUpFrames() found, or empty. */
std::vector<std::string> describeCrash (const CrashReport& report, const std::vector<FrameSymbol>& symbols,
                                        const std::function<bool (const std::string& module)>& isTarget);
} // namespace quarn::isolation
