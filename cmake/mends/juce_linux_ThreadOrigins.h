// Part of the mended copy of the framework's juce_VST3PluginFormat.cpp (see
// cmake/JuceMends.cmake), included by mends/juce_VST3ModuleThreads.h.
//
// Whose a thread is, by what its creation recorded. glibc keeps in each thread's descriptor (its
// struct pthread, which on x86-64 lies at the thread pointer, at the top of a stack glibc
// allocated) the thread's kernel id, and the start routine and argument it was created with. A
// std::thread's start routine is the C++ runtime's, and its argument the thread's state object,
// whose virtual table lies in the library that made the thread. Unlike the words on a thread's
// stack, which a reused stack keeps from the threads that had it before, these say who started
// the thread.
//
// Where the fields lie is not published. Two probe threads find them once, at run time: one
// started with a known routine and argument, and a std::thread. A glibc whose layout they do not
// find, or find more than once, leaves every thread's origin unknown, and the caller looks at
// the thread's stack instead, as before.
#if JUCE_LINUX
 #include <pthread.h>
 #include <sys/syscall.h>
 #include <dlfcn.h>
 #include <thread>
#endif

namespace juce
{
namespace HostedModuleThreads
{
   #if JUCE_LINUX
    /** Where a thread descriptor's fields lie; `known` false when the probes could not tell. */
    struct DescriptorLayout
    {
        bool known = false;
        size_t tidAt = 0, routineAt = 0, argumentAt = 0;
        uintptr_t stdThreadRoutine = 0; // the C++ runtime's, which every std::thread starts in

        /** How far below the end of its stack's mapping the descriptor of a thread whose stack
            glibc allocated lies; 0 when the probes saw two different answers. */
        uintptr_t belowMappingEnd = 0;
    };

    /** What a thread's creation recorded. */
    struct Creation
    {
        uintptr_t routine = 0, argument = 0;
    };

    namespace DescriptorProbe
    {
        /** What a probe thread tells of itself, and waits for the reader to be done with. */
        struct Probe
        {
            uintptr_t descriptor = 0, mappingEnd = 0;
            pid_t tid = 0;
            WaitableEvent described, read;

            void describeThisThread()
            {
                descriptor = (uintptr_t) ::pthread_self();
                tid = (pid_t) ::syscall (SYS_gettid);
                const auto mappings = readMappings();

                if (const auto* mapping = mappingAt (mappings, descriptor))
                    mappingEnd = mapping->end;

                described.signal();
                read.wait (10000);
            }
        };

        static void* probeRoutine (void* probe)
        {
            static_cast<Probe*> (probe)->describeThisThread();
            return nullptr;
        }

        /** The offsets, each a multiple of its size, at which `value` lies in `bytes`. */
        template <typename Value>
        static std::vector<size_t> offsetsOf (const std::vector<uint8_t>& bytes, Value value)
        {
            std::vector<size_t> offsets;

            for (size_t at = 0; at + sizeof (Value) <= bytes.size(); at += sizeof (Value))
            {
                Value here {};
                std::memcpy (&here, bytes.data() + at, sizeof (Value));

                if (here == value)
                    offsets.push_back (at);
            }

            return offsets;
        }

        /** The bytes of the probe's descriptor, up to the end of its mapping (a few KB); empty
            unless its first and third words point at it, as the x86-64 TLS ABI's thread control
            block does (its "tcb" and "self"). */
        static std::vector<uint8_t> descriptorBytes (const Probe& probe, const ProcessMemory& memory)
        {
            constexpr uintptr_t mostBytes = 4096;

            if (probe.descriptor == 0 || probe.mappingEnd <= probe.descriptor)
                return {};

            std::vector<uint8_t> bytes ((size_t) std::min (mostBytes, probe.mappingEnd - probe.descriptor));

            if (bytes.size() < 3 * sizeof (uintptr_t) || ! memory.read (probe.descriptor, bytes.data(), bytes.size()))
                return {};

            uintptr_t tcb = 0, self = 0;
            std::memcpy (&tcb, bytes.data(), sizeof (tcb));
            std::memcpy (&self, bytes.data() + 2 * sizeof (uintptr_t), sizeof (self));
            return tcb == probe.descriptor && self == probe.descriptor ? bytes : std::vector<uint8_t>();
        }

        static std::optional<size_t> onlyOne (const std::vector<size_t>& offsets)
        {
            return offsets.size() == 1 ? std::optional<size_t> (offsets.front()) : std::nullopt;
        }

        static bool sameLibrary (uintptr_t a, uintptr_t b)
        {
            Dl_info infoA {}, infoB {};
            return ::dladdr ((void*) a, &infoA) != 0 && ::dladdr ((void*) b, &infoB) != 0 && infoA.dli_fbase == infoB.dli_fbase;
        }

        static DescriptorLayout find()
        {
            DescriptorLayout layout;
            const ProcessMemory memory;
            Probe started, standard;
            pthread_t thread {};

            if (! memory.isOpen() || ::pthread_create (&thread, nullptr, &probeRoutine, &started) != 0)
                return layout;

            started.described.wait (10000);
            const auto startedBytes = descriptorBytes (started, memory);
            started.read.signal();
            ::pthread_join (thread, nullptr);

            std::thread standardThread ([&standard] { standard.describeThisThread(); });
            standard.described.wait (10000);
            const auto standardBytes = descriptorBytes (standard, memory);
            std::optional<uintptr_t> stateVtable;
            uintptr_t standardRoutine = 0, standardArgument = 0;

            const auto tidAt = onlyOne (offsetsOf (startedBytes, started.tid));
            const auto routineAt = onlyOne (offsetsOf (startedBytes, (uintptr_t) &probeRoutine));
            const auto argumentAt = onlyOne (offsetsOf (startedBytes, (uintptr_t) &started));

            if (routineAt && argumentAt && std::max (*routineAt, *argumentAt) + sizeof (uintptr_t) <= standardBytes.size())
            {
                std::memcpy (&standardRoutine, standardBytes.data() + *routineAt, sizeof (uintptr_t));
                std::memcpy (&standardArgument, standardBytes.data() + *argumentAt, sizeof (uintptr_t));
                stateVtable = memory.word (standardArgument); // read while the std::thread's state is alive
            }

            standard.read.signal();
            standardThread.join();

            const auto standardTidMatches = tidAt && *tidAt + sizeof (pid_t) <= standardBytes.size()
                                         && std::memcmp (standardBytes.data() + *tidAt, &standard.tid, sizeof (pid_t)) == 0;

            // The std::thread's state was made here, so its virtual table is this library's.
            if (! standardTidMatches || standardRoutine == 0 || standardRoutine == (uintptr_t) &probeRoutine
                || ! stateVtable || ! sameLibrary (*stateVtable, (uintptr_t) &probeRoutine))
                return layout;

            layout.known = true;
            layout.tidAt = *tidAt;
            layout.routineAt = *routineAt;
            layout.argumentAt = *argumentAt;
            layout.stdThreadRoutine = standardRoutine;

            if (started.mappingEnd - started.descriptor == standard.mappingEnd - standard.descriptor)
                layout.belowMappingEnd = started.mappingEnd - started.descriptor;

            return layout;
        }
    } // namespace DescriptorProbe

    /** Where glibc keeps a thread's kernel id and what its creation recorded, as found at run
        time the first time it is asked; any thread. */
    static const DescriptorLayout& descriptorLayout()
    {
        static const DescriptorLayout layout = DescriptorProbe::find();
        return layout;
    }

    /** Whether the descriptor of thread `tid` lies at `address`. */
    static bool isDescriptorOf (pid_t tid, uintptr_t address, const DescriptorLayout& layout, const ProcessMemory& memory)
    {
        pid_t recorded = 0;

        return memory.word (address) == address
            && memory.word (address + 2 * sizeof (uintptr_t)) == address
            && memory.read (address + layout.tidAt, &recorded, sizeof (recorded))
            && recorded == tid;
    }

    /** Looks for the descriptor of thread `tid` above its stack pointer `stackPointer`, where it
        lies when glibc made the stack, within the mapping that holds it. 0 if not found. */
    static uintptr_t findDescriptorAbove (uintptr_t stackPointer, pid_t tid, const DescriptorLayout& layout,
                                          const Mappings& mappings, const ProcessMemory& memory)
    {
        constexpr uintptr_t chunkBytes = 64 * 1024, mostBytes = 16 * 1024 * 1024, wordBytes = sizeof (uintptr_t);
        const auto* stack = mappingAt (mappings, stackPointer);

        if (stack == nullptr)
            return 0;

        const auto end = std::min (stack->end, stackPointer + mostBytes);

        for (auto from = stackPointer & ~(wordBytes - 1); from < end; from += chunkBytes)
        {
            const auto to = std::min (end, from + chunkBytes);
            const auto words = memory.words (from, to);

            for (size_t i = 0; i < words.size(); ++i)
                if (const auto address = from + i * wordBytes; words[i] == address && isDescriptorOf (tid, address, layout, memory))
                    return address;
        }

        return 0;
    }

    /** Looks for the descriptor of thread `tid` at the top of every mapping that could be a
        stack glibc made, where a thread that is running (whose stack pointer is not known)
        keeps it. 0 if not found. */
    static uintptr_t findDescriptorAtAStackTop (pid_t tid, const DescriptorLayout& layout,
                                                const Mappings& mappings, const ProcessMemory& memory)
    {
        if (layout.belowMappingEnd == 0)
            return 0;

        for (const auto& mapping : mappings)
            if (mapping.anonymous && mapping.writable && mapping.end - mapping.start > layout.belowMappingEnd
                && isDescriptorOf (tid, mapping.end - layout.belowMappingEnd, layout, memory))
                return mapping.end - layout.belowMappingEnd;

        return 0;
    }

    /** What the creation of the thread whose descriptor lies at `descriptor` recorded. */
    static std::optional<Creation> creationAt (uintptr_t descriptor, const DescriptorLayout& layout, const ProcessMemory& memory)
    {
        const auto routine = memory.word (descriptor + layout.routineAt);
        const auto argument = memory.word (descriptor + layout.argumentAt);

        if (! routine || ! argument)
            return std::nullopt;

        return Creation { *routine, *argument };
    }
   #endif
} // namespace HostedModuleThreads
} // namespace juce
