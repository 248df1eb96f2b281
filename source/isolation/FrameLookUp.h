#pragma once

#include "CrashReport.h"
#include "FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

// Looking a crash report's frames up in the modules they ran in: descriptors of open files and
// a child process per module, which the data of a report itself does not need.

namespace quarn::isolation
{
/** The frames' modules, opened when the crash is found: a private copy may be deleted while
    its frames are looked up. A path that names anything but a regular file (a FIFO, a
    device, swapped in since the helper mapped it) is not opened; no open waits. */
struct OpenedModules
{
    std::vector<std::pair<std::string, UniqueFd>> files; // path as the report names it, and the open file

    static OpenedModules open (const std::vector<CrashReport::Frame>& frames);
};

/** Looks the frames up with addr2line from binutils, one run per module, each within the
    deadline and stopped early once `cancelled` is set. Each frame's offset is looked up as it
    is (CrashReport::read has put return addresses one byte back, into their call), with the
    functions it was inlined into. addr2line gets its module, its output and /dev/null, and no
    other descriptor of this process. Empty when addr2line is not installed; otherwise one
    entry per frame. */
std::vector<FrameSymbol> lookUpFrames (const std::vector<CrashReport::Frame>& frames, const OpenedModules& modules,
                                       std::chrono::steady_clock::time_point deadline,
                                       const std::atomic<bool>* cancelled = nullptr);
} // namespace quarn::isolation
