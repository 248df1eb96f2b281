// Part of the mended copy of the framework's juce_VST3PluginFormat.cpp (see
// cmake/JuceMends.cmake), included by mends/juce_VST3ModuleThreads.h.
//
// What the checks of a closing module's threads read of this process: its mappings, as
// /proc/self/maps lists them, and memory that other threads own (their stacks, their thread
// descriptors), read through /proc/self/mem, which fails instead of faulting where a thread's
// stack has gone meanwhile.
#if JUCE_LINUX
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace juce
{
namespace HostedModuleThreads
{
   #if JUCE_LINUX
    /** One of the process's mappings. */
    struct Mapping
    {
        uintptr_t start = 0, end = 0;
        bool writable = false, executable = false;
        bool runtime = false;   // the C or C++ runtime's code, or the loader's
        bool anonymous = false; // no file behind it: a thread's stack, a heap
    };

    /** The process's mappings, in address order. */
    using Mappings = std::vector<Mapping>;

    static bool isRuntime (const char* path)
    {
        const auto* slash = std::strrchr (path, '/');
        const auto* name = slash != nullptr ? slash + 1 : path;

        for (const auto* prefix : { "libc.so", "libc-", "ld-linux", "ld-", "libpthread", "libstdc++.so", "libgcc_s.so", "[vdso]" })
            if (std::strncmp (name, prefix, std::strlen (prefix)) == 0)
                return true;

        return false;
    }

    static Mappings readMappings()
    {
        Mappings mappings;

        if (auto* maps = std::fopen ("/proc/self/maps", "r"))
        {
            char* line = nullptr;
            size_t capacity = 0;

            while (::getline (&line, &capacity, maps) > 0)
            {
                unsigned long from = 0, to = 0;
                char permissions[8] = {};
                int pathAt = 0;

                if (std::sscanf (line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, permissions, &pathAt) < 3)
                    continue;

                auto* path = line + pathAt;
                path[std::strcspn (path, "\n")] = 0;
                mappings.push_back ({ (uintptr_t) from, (uintptr_t) to, permissions[1] == 'w', permissions[2] == 'x',
                                      isRuntime (path), path[0] == 0 });
            }

            std::free (line);
            std::fclose (maps);
        }

        return mappings;
    }

    static const Mapping* mappingAt (const Mappings& mappings, uintptr_t address)
    {
        auto it = std::upper_bound (mappings.begin(), mappings.end(), address,
                                    [] (uintptr_t a, const Mapping& m) { return a < m.end; });

        return it != mappings.end() && it->start <= address ? &*it : nullptr;
    }

    /** This process's memory, read through /proc/self/mem: a read of memory that is not
        mapped fails instead of faulting. */
    class ProcessMemory
    {
    public:
        ProcessMemory() : file (::open ("/proc/self/mem", O_RDONLY | O_CLOEXEC)) {}
        ~ProcessMemory() { if (file >= 0) ::close (file); }

        bool isOpen() const noexcept { return file >= 0; }

        /** Reads `bytes` at `address` into `into`; false when not all of them could be read. */
        bool read (uintptr_t address, void* into, size_t bytes) const
        {
            return file >= 0 && bytes > 0 && ::pread (file, into, bytes, (off_t) address) == (ssize_t) bytes;
        }

        /** The word at `address`, or nothing. */
        std::optional<uintptr_t> word (uintptr_t address) const
        {
            uintptr_t value = 0;
            return read (address, &value, sizeof (value)) ? std::optional<uintptr_t> (value) : std::nullopt;
        }

        /** The words from `from` up to `to`; empty when they cannot be read. */
        std::vector<uintptr_t> words (uintptr_t from, uintptr_t to) const
        {
            std::vector<uintptr_t> result (to > from ? (size_t) (to - from) / sizeof (uintptr_t) : 0);

            if (! read (from, result.data(), result.size() * sizeof (uintptr_t)))
                return {};

            return result;
        }

    private:
        const int file;

        JUCE_DECLARE_NON_COPYABLE (ProcessMemory)
    };
   #endif
} // namespace HostedModuleThreads
} // namespace juce
