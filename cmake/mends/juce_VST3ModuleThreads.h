// Part of the mended copy of the framework's juce_VST3PluginFormat.cpp (see
// cmake/JuceMends.cmake), included ahead of the hosting code.
//
// A module may leave a thread of its own running after its ModuleExit: a detached std::thread,
// a leaked singleton's pool, a library's workers. Closing its library would unmap the code that
// thread runs, and the host would crash at some later moment that has nothing to do with it.
// So between the module's exit and the closing of its library, the threads that started while
// it was open and are still alive are looked at for a short while. One of them keeps the library
// mapped for the rest of the process when it waits with its program counter in the module's
// code, or when its body is the module's: the outermost return address on its stack that is not
// the C and C++ runtime's (thread start-up, std::thread) lies in the module's code. One found
// running every time it is looked at, for a longer while, cannot be cleared, and keeps it
// mapped too.
//
// Only the outermost frames tell whose thread it is. Deeper down, a host's thread that once
// called into the module (its audio thread) may keep return addresses into it in slots its
// present calls never wrote, and a recycled stack keeps those of a thread that used it before.
#if JUCE_LINUX
 #include <dirent.h>
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <link.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace juce
{
namespace HostedModuleThreads
{
    static CriticalSection& leftMappedLock()
    {
        static CriticalSection lock;
        return lock;
    }

    static Array<File>& leftMapped()
    {
        static Array<File> files;
        return files;
    }

   #if JUCE_LINUX
    using ThreadIds = std::vector<pid_t>;

    /** The process's threads, as the system lists them now. */
    static ThreadIds list()
    {
        ThreadIds ids;

        if (auto* folder = ::opendir ("/proc/self/task"))
        {
            while (auto* entry = ::readdir (folder))
                if (const auto id = (pid_t) std::atoi (entry->d_name); id > 0)
                    ids.push_back (id);

            ::closedir (folder);
        }

        return ids;
    }

    /** The loaded module's executable segments. */
    struct Code
    {
        const char* loadedAs = nullptr; // the name the loader knows it by
        std::vector<Range<uintptr_t>> ranges;

        bool contains (uintptr_t address) const
        {
            return std::any_of (ranges.begin(), ranges.end(), [&] (const auto& range) { return range.contains (address); });
        }
    };

    static Code codeOf (void* libraryHandle)
    {
        link_map* map = nullptr;
        Code code;

        if (::dlinfo (libraryHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
            return code;

        code.loadedAs = map->l_name;

        struct Search
        {
            const link_map* map;
            Code* code;
        } search { map, &code };

        ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
        {
            auto& s = *static_cast<Search*> (data);

            if (info->dlpi_addr != s.map->l_addr || std::strcmp (info->dlpi_name, s.map->l_name) != 0)
                return 0;

            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];

                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                {
                    const auto start = (uintptr_t) (info->dlpi_addr + segment.p_vaddr);
                    s.code->ranges.push_back ({ start, start + (uintptr_t) segment.p_memsz });
                }
            }

            return 1;
        }, &search);

        return code;
    }

    /** The process's mappings, in address order, as /proc/self/maps gives them. */
    struct Mapping
    {
        uintptr_t start = 0, end = 0;
        bool executable = false;
        bool runtime = false; // the C or C++ runtime's code, or the loader's
    };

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
                mappings.push_back ({ (uintptr_t) from, (uintptr_t) to, permissions[2] == 'x', isRuntime (path) });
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

    /** Reads the words from `from` up to `to` through `memory` (/proc/self/mem), which fails
        instead of faulting should the stack go meanwhile. Empty if it cannot. */
    static std::vector<uintptr_t> readWords (int memory, uintptr_t from, uintptr_t to)
    {
        std::vector<uintptr_t> words ((size_t) (to - from) / sizeof (uintptr_t));
        const auto bytes = words.size() * sizeof (uintptr_t);

        if (bytes == 0 || ::pread (memory, words.data(), bytes, (off_t) from) != (ssize_t) bytes)
            return {};

        return words;
    }

    /** Whether the stack from `stackPointer` up to `stackEnd` is that of a thread whose body
        is in `code`. Its outermost frames lie just below the thread's control block (and its
        static TLS), which glibc puts at the top of the stack, and whose first word points at
        itself, as the x86-64 TLS ABI asks. */
    static bool bodyIsIn (const Code& code, const Mappings& mappings, int memory, uintptr_t stackPointer, uintptr_t stackEnd)
    {
        constexpr uintptr_t wordBytes = sizeof (uintptr_t), topBytes = 64 * 1024, mostBytes = 1024 * 1024;
        const auto bottom = (stackPointer + wordBytes - 1) & ~(wordBytes - 1);
        const auto topStart = std::max (bottom, stackEnd - std::min (stackEnd - bottom, topBytes));
        const auto topWords = readWords (memory, topStart, stackEnd);
        auto top = stackEnd;

        // Its "self" field, two words on, points at it too, which no other word pair does.
        for (auto i = topWords.size(); i-- > 0;)
        {
            const auto address = topStart + i * wordBytes;

            if (topWords[i] == address && i + 2 < topWords.size() && topWords[i + 2] == address)
            {
                top = address;
                break;
            }
        }

        const auto from = std::max (bottom, top - std::min (top - bottom, mostBytes));
        const auto words = readWords (memory, from, top);

        for (auto i = words.size(); i-- > 0;)
        {
            const auto* mapping = mappingAt (mappings, words[i]);

            if (mapping == nullptr || ! mapping->executable || mapping->runtime)
                continue;

            return code.contains (words[i]);
        }

        return false;
    }

    enum class Seen
    {
        gone,
        elsewhere, // waiting, and not the module's
        inModule,
        unknown    // running, or not to be read
    };

    /** Where `thread` is: its program counter and its stack pointer, as /proc gives them for a
        thread that waits in a system call ("running" for one that does not). */
    static Seen look (pid_t thread, const Code& code, const Mappings& mappings, int memory)
    {
        char path[64];
        std::snprintf (path, sizeof (path), "/proc/self/task/%d/syscall", (int) thread);
        const auto file = ::open (path, O_RDONLY | O_CLOEXEC);

        if (file < 0)
            return errno == ENOENT || errno == ESRCH ? Seen::gone : Seen::unknown;

        char text[256] = {};
        const auto got = ::read (file, text, sizeof (text) - 1);
        const auto readError = errno;
        ::close (file);

        if (got <= 0)
            return got < 0 && readError == ESRCH ? Seen::gone : Seen::unknown;

        // "<number> <arguments...> <stack pointer> <program counter>", or "-1 <sp> <pc>"
        std::vector<uintptr_t> fields;

        for (auto* at = text;;)
        {
            while (*at == ' ' || *at == '\n')
                ++at;

            if (*at == 0)
                break;

            char* end = nullptr;
            fields.push_back ((uintptr_t) std::strtoull (at, &end, 16));

            if (end == at)
                return Seen::unknown; // "running"

            at = end;
        }

        if (fields.size() < 3)
            return Seen::unknown;

        const auto stackPointer = fields[fields.size() - 2];
        const auto programCounter = fields.back();

        if (code.contains (programCounter))
            return Seen::inModule;

        const auto* stack = mappingAt (mappings, stackPointer);

        if (memory < 0 || stack == nullptr)
            return Seen::unknown;

        return bodyIsIn (code, mappings, memory, stackPointer, stack->end) ? Seen::inModule : Seen::elsewhere;
    }

    /** Whether a thread that started after `before` was listed (when the module was opened) is
        still the module's after its exit, given a short while to end. A thread that is only
        ever seen running gets longer: one ending as the module exits (a thread the module's
        exit stopped, still in the runtime's thread teardown) waits for a core on a busy
        machine, and keeping its module for good would cost a copy's memory at every reload. */
    static bool remainIn (const Code& code, const ThreadIds& before)
    {
        constexpr uint32 graceMillis = 150, runningGraceMillis = 1000, pollMillis = 5;
        const auto self = (pid_t) ::syscall (SYS_gettid);
        ThreadIds suspects;

        for (const auto id : list())
            if (id != self && std::find (before.begin(), before.end(), id) == before.end())
                suspects.push_back (id);

        const auto memory = ::open ("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        const auto start = Time::getMillisecondCounter();

        while (! suspects.empty())
        {
            const auto mappings = readMappings();
            auto anyInModule = false;

            suspects.erase (std::remove_if (suspects.begin(), suspects.end(), [&] (pid_t id)
                            {
                                const auto seen = look (id, code, mappings, memory);
                                anyInModule = anyInModule || seen == Seen::inModule;
                                return seen == Seen::gone || seen == Seen::elsewhere;
                            }),
                            suspects.end());

            const auto waited = Time::getMillisecondCounter() - start;

            if (suspects.empty() || waited >= (anyInModule ? graceMillis : runningGraceMillis))
                break;

            Thread::sleep ((int) pollMillis);
        }

        if (memory >= 0)
            ::close (memory);

        return ! suspects.empty();
    }

    /** Between the exit of the module opened as `library` from `file` and the closing of its
        library: keeps the library mapped for good when a thread started since `before` still
        runs in it. */
    static void keepMappedWhileItsThreadsRun (DynamicLibrary& library, const File& file, const ThreadIds& before)
    {
        auto* handle = library.getNativeHandle();

        if (handle == nullptr)
            return;

        const auto code = codeOf (handle);

        if (code.loadedAs == nullptr || code.ranges.empty() || ! remainIn (code, before))
            return;

        // Marked never to be unloaded: the library's own close (and any later one) leaves it.
        ::dlopen (code.loadedAs, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);

        const ScopedLock scope (leftMappedLock());
        leftMapped().add (file);
    }
   #endif
} // namespace HostedModuleThreads

/** The module files the hosting left mapped instead of closing them, since a thread they had
    started still ran in them after their exit. Our code declares this (source/hosting/
    HostedModules.h). Any thread. */
Array<File> hostedModulesLeftMapped(); // our code declares it too (HostedModules.h)

Array<File> hostedModulesLeftMapped()
{
    const ScopedLock scope (HostedModuleThreads::leftMappedLock());
    return HostedModuleThreads::leftMapped();
}
} // namespace juce
