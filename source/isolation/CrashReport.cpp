#include "CrashReport.h"
#include "FrameLookUp.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>


extern char** environ;

namespace quarn::isolation
{
namespace
{
constexpr std::size_t maxReportBytes = CrashReport::maxBytes;
constexpr std::size_t maxFrames = 64;
constexpr std::size_t maxTargetFramesShown = 8;
constexpr std::size_t maxInlinedShown = 8;

struct Mapping
{
    std::uintptr_t start = 0, end = 0, fileOffset = 0;
    std::string path;
};

std::vector<std::string> linesOf (std::string_view text)
{
    std::vector<std::string> lines;

    while (! text.empty())
    {
        const auto end = std::min (text.find ('\n'), text.size());
        lines.emplace_back (text.substr (0, end));
        text.remove_prefix (std::min (end + 1, text.size()));
    }

    return lines;
}

std::optional<std::uintptr_t> parseHex (std::string_view text)
{
    if (text.size() < 3 || text.substr (0, 2) != "0x")
        return std::nullopt;

    std::uintptr_t value = 0;
    const auto* last = text.data() + text.size();
    const auto [end, error] = std::from_chars (text.data() + 2, last, value, 16);
    return error == std::errc() && end == last ? std::optional (value) : std::nullopt;
}

/** One line of /proc/<pid>/maps that maps a file: "start-end perms offset dev inode path". */
std::optional<Mapping> parseMapping (const std::string& line)
{
    unsigned long start = 0, end = 0, offset = 0;
    int pathAt = 0;

    if (std::sscanf (line.c_str(), "%lx-%lx %*s %lx %*s %*s %n", &start, &end, &offset, &pathAt) < 3
        || pathAt <= 0 || (std::size_t) pathAt >= line.size() || line[(std::size_t) pathAt] != '/' || end <= start)
        return std::nullopt;

    return Mapping { start, end, offset, line.substr ((std::size_t) pathAt) };
}

std::string fileNameOf (const std::string& path)
{
    return std::filesystem::path (path).filename().string();
}

std::string hex (std::uintptr_t value)
{
    char text[2 + 2 * sizeof (value) + 1];
    std::snprintf (text, sizeof (text), "0x%lx", (unsigned long) value);
    return text;
}

/** The address `address` of the process means in the file of the mapping that holds it. */
std::optional<CrashReport::Frame> frameAt (std::uintptr_t address, const std::vector<Mapping>& mappings)
{
    const auto holder = std::find_if (mappings.begin(), mappings.end(),
                                      [&] (const Mapping& m) { return address >= m.start && address < m.end; });

    if (holder == mappings.end())
        return std::nullopt;

    // A module's image starts where its first mapping (the one at file offset 0) starts.
    auto base = holder->start - std::min (holder->fileOffset, holder->start);

    for (const auto& m : mappings)
        if (m.path == holder->path && m.fileOffset == 0)
            base = std::min (base, m.start);

    return CrashReport::Frame { holder->path, address - base };
}

//==============================================================================
/** Runs addr2line for `offsets` in `module`: per offset, the offset, then pairs of lines for the
    function and its source line, the function's first and then each one it was inlined into;
    or nothing. Its output is read until `deadline`, or until `cancelled` is set, when it is
    ended. errno is ENOENT when it is not installed. */
std::optional<std::string> runAddr2line (int module, const std::vector<std::uintptr_t>& offsets,
                                         std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancelled)
{
    // It reads the module through the descriptor it is handed as 3.
    constexpr int moduleInChild = 3;
    auto output = openPipe();

    if (! output.readEnd)
        return std::nullopt;

    std::vector<std::string> arguments { "addr2line", "-a", "-f", "-i", "-C", "-e", "/dev/fd/" + std::to_string (moduleInChild) };

    // The first address binutils' addr2line looks up in a run names its innermost function as
    // the symbol table does, which for inlined code is the function it was inlined into: one
    // more, first, whose answer is not read.
    arguments.push_back (hex (offsets.empty() ? 0 : offsets.front()));

    for (const auto offset : offsets)
        arguments.push_back (hex (offset));

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // Nothing of the host's but its environment: its output, its module, /dev/null, and none of
    // the descriptors the host left open without close-on-exec; signals as a new program has them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, output.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, module, moduleInChild);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, moduleInChild + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t signals;
    sigemptyset (&signals);
    posix_spawnattr_setsigmask (&attributes, &signals);
    sigfillset (&signals);
    posix_spawnattr_setsigdefault (&attributes, &signals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto spawned = ::posix_spawnp (&pid, "addr2line", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    output.writeEnd.reset();

    if (spawned != 0)
    {
        errno = spawned;
        return std::nullopt;
    }

    std::string text;
    char buffer[4096];
    constexpr auto lookEvery = std::chrono::milliseconds (50); // for a lookup nobody waits for any more

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        pollfd readable { output.readEnd.get(), POLLIN, 0 };

        if (left.count() <= 0 || (cancelled != nullptr && cancelled->load()))
            break;

        const auto ready = ::poll (&readable, 1, (int) std::min (left, lookEvery).count());

        if (ready < 0 && errno != EINTR)
            break;

        if (ready <= 0)
            continue;

        const auto got = ::read (output.readEnd.get(), buffer, sizeof (buffer));

        if (got <= 0 || text.size() > maxReportBytes)
            break;

        text.append (buffer, (std::size_t) got);
    }

    ::kill (pid, SIGKILL); // gone already, unless it ran past the deadline
    ::waitpid (pid, nullptr, 0);
    errno = 0;
    return text;
}

/** An address line of addr2line -a: "0x" and hex digits, which no function or file:line is. */
std::optional<std::uintptr_t> addressLine (const std::string& line)
{
    if (line.size() < 3 || line.size() > 2 + 2 * sizeof (std::uintptr_t) + 8)
        return std::nullopt;

    return parseHex (line);
}

std::string functionIn (const std::string& line)
{
    return line == "??" ? std::string() : line;
}

std::string locationIn (std::string line)
{
    // "file:line (discriminator 2)", or "??:0" / "??:?" when unknown
    if (const auto extra = line.find (" ("); extra != std::string::npos)
        line.resize (extra);

    if (line.empty() || line.rfind ("??", 0) == 0)
        return {};

    const auto colon = line.rfind (':');
    const auto file = std::filesystem::path (line.substr (0, colon)).lexically_normal().string();
    return colon == std::string::npos || line.substr (colon + 1) == "?" ? file : file + line.substr (colon);
}

/** The calls addr2line -a -f -i gave for `offsets`, in their order, after the first answer, which
    is not read: one address line each, then its function and source line, then each function
    it was inlined into with the line of that call. An answer for an offset not asked for, or
    out of turn, is left out. */
std::vector<FrameSymbol> readAddr2lineOutput (const std::string& text, const std::vector<std::uintptr_t>& offsets)
{
    std::vector<FrameSymbol> symbols (offsets.size());
    const auto lines = linesOf (text);
    std::size_t next = 0;
    bool skippedFirst = false;

    for (std::size_t i = 0; i < lines.size() && next < offsets.size();)
    {
        const auto address = addressLine (lines[i++]);

        if (address && ! std::exchange (skippedFirst, true))
            continue;

        if (! address || *address != offsets[next])
            continue;

        auto& symbol = symbols[next++];
        std::vector<FrameSymbol::Call> calls;

        for (; i + 1 < lines.size() && ! addressLine (lines[i]); i += 2)
            calls.push_back ({ functionIn (lines[i]), locationIn (lines[i + 1]) });

        if (calls.empty())
            continue;

        symbol.function = calls.front().function;
        symbol.location = calls.front().location;
        symbol.inlinedInto.assign (calls.begin() + 1, calls.end());
    }

    return symbols;
}

std::string seconds (std::chrono::microseconds duration)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f", (double) duration.count() / 1.0e6);
    std::string shown = text;

    // "0.30" reads as "0.3", "1.00" as "1"
    while (shown.back() == '0')
        shown.pop_back();

    if (shown.back() == '.')
        shown.pop_back();

    return shown;
}
} // namespace

//==============================================================================
std::optional<CrashReport> CrashReport::read (std::string_view text)
{
    text = text.substr (0, maxReportBytes);
    CrashReport report;
    std::optional<std::uintptr_t> programCounter;
    std::vector<std::uintptr_t> addresses;
    std::vector<Mapping> mappings;
    bool inMaps = false;

    for (const auto& line : linesOf (text))
    {
        if (inMaps && line != "frames")
        {
            if (auto mapping = parseMapping (line))
                mappings.push_back (std::move (*mapping));

            continue;
        }

        inMaps = false;
        const auto space = line.find (' ');
        const auto key = line.substr (0, space);
        const auto value = space == std::string::npos ? std::nullopt : parseHex (std::string_view (line).substr (space + 1));

        if (key == "maps")
            inMaps = true;
        else if (key == "end")
            report.complete = true;
        else if (key == "signal" && value && *value < 128)
            report.signal = (int) *value;
        else if (key == "address" && value)
            report.faultAddress = value;
        else if (key == "pc" && value)
            programCounter = value;
        else if (key == "ranwithoutpause" && value && *value > 0 && *value < (std::uintptr_t) 1e9)
            report.ranWithoutPause = std::chrono::microseconds ((std::int64_t) *value);
        else if ((key == "return" || key == "interrupted") && value && addresses.size() < maxFrames)
            addresses.push_back (key == "return" ? *value - 1 : *value); // back into the call itself
    }

    if (report.signal == 0)
        return std::nullopt;

    // The crashing instruction first, as it is, then its callers.
    if (programCounter)
        addresses.insert (addresses.begin(), *programCounter);

    for (const auto address : addresses)
        if (auto frame = frameAt (address, mappings))
            report.frames.push_back (std::move (*frame));

    return report;
}

std::optional<std::string> describeRealtimeOverrun (const CrashReport& report)
{
    if (report.signal != SIGXCPU || ! report.ranWithoutPause)
        return std::nullopt;

    return "Its audio thread ran without a pause for " + seconds (*report.ranWithoutPause) + " s";
}

OpenedModules OpenedModules::open (const std::vector<CrashReport::Frame>& frames)
{
    OpenedModules opened;

    for (const auto& frame : frames)
    {
        if (std::any_of (opened.files.begin(), opened.files.end(), [&] (const auto& f) { return f.first == frame.module; }))
            continue;

        // Only a plain file: the path comes from the helper's memory map, and what it names may
        // have changed since. Not even looked at by an open that could wait (a FIFO's for a
        // writer), and checked again on what was opened.
        struct stat status {};

        if (::stat (frame.module.c_str(), &status) != 0 || ! S_ISREG (status.st_mode))
            continue;

        UniqueFd file (::open (frame.module.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

        if (file.isValid() && ::fstat (file.get(), &status) == 0 && S_ISREG (status.st_mode))
            opened.files.emplace_back (frame.module, std::move (file));
    }

    return opened;
}

std::vector<FrameSymbol> lookUpFrames (const std::vector<CrashReport::Frame>& frames, const OpenedModules& modules,
                                       std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancelled)
{
    std::vector<FrameSymbol> symbols (frames.size());

    for (const auto& [module, file] : modules.files)
    {
        std::vector<std::size_t> indices;
        std::vector<std::uintptr_t> offsets;

        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            if (frames[i].module == module)
            {
                indices.push_back (i);
                offsets.push_back (frames[i].offset);
            }
        }

        const auto output = runAddr2line (file.get(), offsets, deadline, cancelled);

        if (! output && errno == ENOENT)
            return {};

        const auto found = readAddr2lineOutput (output.value_or (std::string()), offsets);

        for (std::size_t k = 0; k < indices.size(); ++k)
            symbols[indices[k]] = found[k];
    }

    return symbols;
}

std::vector<std::string> describeCrash (const CrashReport& report, const std::vector<FrameSymbol>& symbols,
                                        const std::function<bool (const std::string&)>& isTarget)
{
    std::vector<std::string> lines;

    if (report.faultAddress)
        lines.push_back ("at address " + hex (*report.faultAddress));

    std::size_t targetFrames = 0, otherFrames = 0;
    std::vector<std::string> otherModules;

    for (std::size_t i = 0; i < report.frames.size(); ++i)
    {
        const auto& frame = report.frames[i];

        if (! isTarget (frame.module) || ++targetFrames > maxTargetFramesShown)
        {
            ++otherFrames;

            if (const auto name = fileNameOf (frame.module); std::find (otherModules.begin(), otherModules.end(), name) == otherModules.end())
                otherModules.push_back (name);

            continue;
        }

        const auto where = fileNameOf (frame.module) + "+" + hex (frame.offset);
        const auto* symbol = i < symbols.size() ? &symbols[i] : nullptr;
        std::string line = symbol != nullptr && ! symbol->function.empty() ? symbol->function : std::string ("?");

        if (symbol != nullptr && ! symbol->location.empty())
            line += " at " + symbol->location;

        lines.push_back (line + " (" + where + ")");

        if (symbol == nullptr)
            continue;

        for (std::size_t k = 0; k < symbol->inlinedInto.size() && k < maxInlinedShown; ++k)
        {
            const auto& call = symbol->inlinedInto[k];
            lines.push_back ("  inlined into " + (call.function.empty() ? std::string ("?") : call.function)
                             + (call.location.empty() ? std::string() : " at " + call.location));
        }
    }

    if (otherFrames > 0)
    {
        std::string modules;

        for (const auto& name : otherModules)
            modules += (modules.empty() ? "" : ", ") + name;

        lines.push_back ("... " + std::to_string (otherFrames) + (otherFrames == 1 ? " frame" : " frames") + " in " + modules);
    }

    if (symbols.empty() && targetFrames > 0)
        lines.push_back ("(addr2line from binutils is not installed: frames show as module and offset)");

    if (! report.complete)
        lines.push_back ("(the crash report was cut short: frames may be missing)");

    return lines;
}
} // namespace quarn::isolation
