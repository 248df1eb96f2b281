// Part of the mended copy of the framework's juce_VST3PluginFormat.cpp (see
// cmake/JuceMends.cmake), included ahead of the hosting code.
//
// A module may leave a thread of its own running after its ModuleExit: a detached std::thread,
// a leaked singleton's pool, a library's workers. Closing its library would unmap the code that
// thread runs, and the host would crash at some later moment that has nothing to do with it.
// So between the module's exit and the closing of its library, the threads that started while
// it was open and are still alive are looked at. Whose each one is comes from what its creation
// recorded (mends/juce_linux_ThreadOrigins.h): one the module started (its start routine is the
// module's code, or it is a std::thread whose state the module made) is waited for, for a while;
// one that outlives that keeps the library mapped for the rest of the process. Anyone else's (the
// host's audio thread, a worker of its pool, the runtime's) is left alone, whatever old words of
// the module's code a stack it was handed from an ended thread still holds.
//
// Where a thread's origin cannot be read (a glibc whose layout the probes do not find, a stack
// that glibc did not make, a thread the runtime started for someone else), its stack is looked
// at instead: the outermost return address on it that is not the C and C++ runtime's (thread
// start-up, std::thread) tells whose body it runs, and a program counter in the module's code
// keeps it too.
//
// The waiting and the closing happen on a thread of ours (ModuleCloser), never in the turn of
// the thread that ran the module's exit: the message thread, which is the host's UI thread once a
// host has opened our editor, goes on at once. Before the library closes, what the module needs
// from outside its bundle is marked never to be unloaded (mends/juce_linux_ModuleDependencies.h).
#if JUCE_LINUX
 #include <dirent.h>
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <link.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

#include <atomic>
#include <optional>

#include "juce_linux_ProcessMemory.h"
#include "juce_linux_ThreadOrigins.h"
#include "juce_linux_ModuleDependencies.h"

namespace juce
{
// Set by our code (source/hosting/HostedModules.cpp), which declares these too, and read by the
// thread that closes hosted modules.
extern std::atomic<void (*) (const File&, bool)> hostedModuleClosed;
std::atomic<void (*) (const File&, bool)> hostedModuleClosed { nullptr };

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

    /** Modules whose exit has run and whose library is not closed (or left mapped) yet. */
    static std::atomic<int> beingClosed { 0 };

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

    /** A loaded module's segments: its code, and everything it mapped (its virtual tables too). */
    struct ModuleImage
    {
        std::string loadedAs; // the name the loader knows it by
        std::vector<Range<uintptr_t>> code, all;

        static bool inAny (const std::vector<Range<uintptr_t>>& ranges, uintptr_t address)
        {
            return std::any_of (ranges.begin(), ranges.end(), [&] (const auto& range) { return range.contains (address); });
        }

        bool containsCode (uintptr_t address) const { return inAny (code, address); }
        bool contains (uintptr_t address) const     { return inAny (all, address); }
    };

    static ModuleImage imageOf (void* libraryHandle)
    {
        link_map* map = nullptr;
        ModuleImage image;

        if (::dlinfo (libraryHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
            return image;

        image.loadedAs = map->l_name;

        struct Search
        {
            const link_map* map;
            ModuleImage* image;
        } search { map, &image };

        ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
        {
            auto& s = *static_cast<Search*> (data);

            if (info->dlpi_addr != s.map->l_addr || std::strcmp (info->dlpi_name, s.map->l_name) != 0)
                return 0;

            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];

                if (segment.p_type != PT_LOAD)
                    continue;

                const auto start = (uintptr_t) (info->dlpi_addr + segment.p_vaddr);
                const Range<uintptr_t> range { start, start + (uintptr_t) segment.p_memsz };
                s.image->all.push_back (range);

                if ((segment.p_flags & PF_X) != 0)
                    s.image->code.push_back (range);
            }

            return 1;
        }, &search);

        return image;
    }

    //==============================================================================
    /** Whether the stack from `stackPointer` up to `stackEnd` is that of a thread whose body
        is in `image`'s code: used only where the thread's creation cannot be read. Its
        outermost frames lie just below the thread's control block (and its static TLS), which
        glibc puts at the top of the stack, and whose first word points at itself, as the x86-64
        TLS ABI asks. */
    static bool bodyIsIn (const ModuleImage& image, const Mappings& mappings, const ProcessMemory& memory,
                          uintptr_t stackPointer, uintptr_t stackEnd)
    {
        constexpr uintptr_t wordBytes = sizeof (uintptr_t), topBytes = 64 * 1024, mostBytes = 1024 * 1024;
        const auto bottom = (stackPointer + wordBytes - 1) & ~(wordBytes - 1);
        const auto topStart = std::max (bottom, stackEnd - std::min (stackEnd - bottom, topBytes));
        const auto topWords = memory.words (topStart, stackEnd);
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
        const auto words = memory.words (from, top);

        for (auto i = words.size(); i-- > 0;)
        {
            const auto* mapping = mappingAt (mappings, words[i]);

            if (mapping == nullptr || ! mapping->executable || mapping->runtime)
                continue;

            return image.containsCode (words[i]);
        }

        return false;
    }

    enum class Seen
    {
        gone,
        elsewhere, // not the module's
        inModule,  // the module's, or running in its code
        unknown    // running, or not to be read
    };

    /** Where a thread is, as /proc gives it for one that waits in a system call: its stack
        pointer and program counter; nothing for one that runs. */
    struct Whereabouts
    {
        bool gone = false;
        std::optional<uintptr_t> stackPointer, programCounter;
    };

    static Whereabouts whereabouts (pid_t thread)
    {
        char path[64];
        std::snprintf (path, sizeof (path), "/proc/self/task/%d/syscall", (int) thread);
        const auto file = ::open (path, O_RDONLY | O_CLOEXEC);
        Whereabouts where;

        if (file < 0)
        {
            where.gone = errno == ENOENT || errno == ESRCH;
            return where;
        }

        char text[256] = {};
        const auto got = ::read (file, text, sizeof (text) - 1);
        const auto readError = errno;
        ::close (file);

        if (got <= 0)
        {
            where.gone = got < 0 && readError == ESRCH;
            return where;
        }

        // "<number> <arguments...> <stack pointer> <program counter>", or "-1 <sp> <pc>", or "running"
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
                return where; // running

            at = end;
        }

        if (fields.size() >= 3)
        {
            where.stackPointer = fields[fields.size() - 2];
            where.programCounter = fields.back();
        }

        return where;
    }

    //==============================================================================
    /** The threads that started while a module was open, from its exit until none of its own
        is left or the grace it gives them is over. Only the thread that closes the module uses
        it. */
    class ThreadWatch
    {
    public:
        ThreadWatch (ModuleImage imageToWatch, const ThreadIds& before)
            : image (std::move (imageToWatch))
        {
            const auto self = (pid_t) ::syscall (SYS_gettid);

            for (const auto id : list())
                if (id != self && std::find (before.begin(), before.end(), id) == before.end())
                    suspects.push_back ({ id });
        }

        enum class Verdict
        {
            waiting,      // a thread of its own is still alive, within the grace
            clear,        // none of its own is left
            threadsRemain // one of its own outlived the grace: keep it mapped
        };

        /** Looks at the threads once. `lastLook`: the verdict is final. */
        Verdict look (bool lastLook)
        {
            if (suspects.empty())
                return Verdict::clear;

            const auto now = Time::getMillisecondCounter();
            firstLook = firstLook.value_or (now);

            const auto mappings = readMappings();
            const ProcessMemory memory;

            suspects.erase (std::remove_if (suspects.begin(), suspects.end(), [&] (Suspect& suspect)
                            {
                                const auto seen = lookAt (suspect, mappings, memory);
                                return seen == Seen::gone || seen == Seen::elsewhere;
                            }),
                            suspects.end());

            if (suspects.empty())
                return Verdict::clear;

            // One ending as the module exits (a thread its exit stopped, still in the runtime's
            // thread teardown) may wait for a core a while on a busy machine.
            constexpr uint32 graceMillis = 1000;
            return lastLook || now - *firstLook >= graceMillis ? Verdict::threadsRemain : Verdict::waiting;
        }

        const ModuleImage& getImage() const noexcept { return image; }

    private:
        struct Suspect
        {
            pid_t id;
            uintptr_t descriptor = 0;      // where its thread descriptor lies, once found
            bool stackTopsSearched = false;
        };

        Seen lookAt (Suspect& suspect, const Mappings& mappings, const ProcessMemory& memory) const
        {
            const auto where = whereabouts (suspect.id);

            if (where.gone)
                return Seen::gone;

            if (const auto origin = originOf (suspect, where, mappings, memory); origin != Seen::unknown)
                return origin;

            if (where.programCounter && image.containsCode (*where.programCounter))
                return Seen::inModule;

            const auto* stack = where.stackPointer ? mappingAt (mappings, *where.stackPointer) : nullptr;

            if (! memory.isOpen() || stack == nullptr)
                return Seen::unknown;

            return bodyIsIn (image, mappings, memory, *where.stackPointer, stack->end) ? Seen::inModule : Seen::elsewhere;
        }

        /** Whose the thread is by what its creation recorded; unknown when that cannot be read
            or says nothing of whose it is. */
        Seen originOf (Suspect& suspect, const Whereabouts& where, const Mappings& mappings, const ProcessMemory& memory) const
        {
            const auto& layout = descriptorLayout();

            if (! layout.known || ! memory.isOpen())
                return Seen::unknown;

            if (suspect.descriptor != 0 && ! isDescriptorOf (suspect.id, suspect.descriptor, layout, memory))
                suspect.descriptor = 0;

            if (suspect.descriptor == 0 && where.stackPointer)
                suspect.descriptor = findDescriptorAbove (*where.stackPointer, suspect.id, layout, mappings, memory);

            if (suspect.descriptor == 0 && ! std::exchange (suspect.stackTopsSearched, true))
                suspect.descriptor = findDescriptorAtAStackTop (suspect.id, layout, mappings, memory);

            const auto creation = suspect.descriptor != 0 ? creationAt (suspect.descriptor, layout, memory) : std::nullopt;

            if (! creation)
                return Seen::unknown;

            if (image.containsCode (creation->routine))
                return Seen::inModule;

            if (creation->routine == layout.stdThreadRoutine)
            {
                const auto stateVtable = memory.word (creation->argument);

                if (! stateVtable)
                    return Seen::unknown;

                return image.contains (*stateVtable) ? Seen::inModule : Seen::elsewhere;
            }

            // Started by the runtime for someone else (a timer's thread, a helper of its own):
            // the routine does not say whose it is.
            const auto* started = mappingAt (mappings, creation->routine);
            return started == nullptr || ! started->executable || started->runtime ? Seen::unknown : Seen::elsewhere;
        }

        const ModuleImage image;
        std::vector<Suspect> suspects;
        std::optional<uint32> firstLook;
    };

    //==============================================================================
    /** A module whose exit has run, on its way to being closed: a reference to its library of
        our own, which keeps it loaded until then, and the watch of its threads. */
    struct Closing
    {
        void* library = nullptr;
        File file;
        ThreadWatch watch;
    };

    /** Ends a module's closing with `verdict` (not waiting): keeps its library mapped for good
        when a thread of its own remains, or marks what it needs from outside its bundle never to
        be unloaded, and lets go of our reference, which closes it unless something else holds
        it. Then tells our code. */
    static void finish (Closing& closing, ThreadWatch::Verdict verdict)
    {
        const auto keep = verdict == ThreadWatch::Verdict::threadsRemain;

        if (keep)
        {
            // Marked never to be unloaded: our close (and any later one) leaves it.
            ::dlopen (closing.watch.getImage().loadedAs.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);

            const ScopedLock scope (leftMappedLock());
            leftMapped().add (closing.file);
        }
        else
        {
            ModuleDependencies::pinWhatItNeedsFromOutside (closing.library, closing.file);
        }

        ::dlclose (closing.library);

        if (auto* tell = hostedModuleClosed.load())
            tell (closing.file, keep);

        --beingClosed;
    }

    /** Closes hosted modules once the threads of their own have ended, on a thread of its own,
        so that whoever ran a module's exit never waits for them. The framework's module cache
        owns the one there is, for as long as it lives; when it goes (the framework shutting
        down, with our plug-in's last instance), the modules still waiting get one last look,
        and those whose threads are still alive stay mapped. */
    class ModuleCloser : private Thread
    {
    public:
        ModuleCloser() : Thread ("Hosted module closer")
        {
            const ScopedLock scope (currentLock());
            current() = this;
            startThread();
        }

        ~ModuleCloser() override
        {
            {
                const ScopedLock scope (currentLock());
                current() = nullptr;
            }

            signalThreadShouldExit();
            notify();
            stopThread (-1); // it gives every module left one last look, and stops
        }

        /** After the exit of the module opened as `library` from `file`, by the thread that ran
            it: takes a reference of our own to the library, closes the framework's (so that
            `library` closes nothing more), and hands the module to the closer there is, or,
            without one, waits for its threads here. Our reference is the last: the library is
            unloaded where it is let go. `before` lists the threads there were before it opened. */
        static void closeAfterItsThreads (DynamicLibrary& library, const File& file, const ThreadIds& before)
        {
            auto* handle = library.getNativeHandle();
            auto image = handle != nullptr ? imageOf (handle) : ModuleImage();
            auto* ours = image.code.empty() ? nullptr : ::dlopen (image.loadedAs.c_str(), RTLD_LAZY | RTLD_NOLOAD);

            if (ours == nullptr)
                return; // the framework closes it as it is

            library.close();
            ++beingClosed;
            auto closing = std::make_unique<Closing> (Closing { ours, file, ThreadWatch (std::move (image), before) });

            {
                const ScopedLock scope (currentLock());

                if (auto* closer = current())
                {
                    closer->add (std::move (closing));
                    return;
                }
            }

            closeHere (*closing);
        }

    private:
        void add (std::unique_ptr<Closing> closing)
        {
            {
                const ScopedLock scope (incomingLock);
                incoming.push_back (std::move (closing));
            }

            notify();
        }

        /** The framework gone, no closer is left: the grace runs where the module was released. */
        static void closeHere (Closing& closing)
        {
            auto verdict = closing.watch.look (false);

            for (; verdict == ThreadWatch::Verdict::waiting; verdict = closing.watch.look (false))
                Thread::sleep (pollMillis);

            finish (closing, verdict);
        }

        void run() override
        {
            descriptorLayout(); // its probe threads come and go before the first module is looked at

            while (! threadShouldExit())
            {
                lookAtEach (false);
                wait (waiting.empty() ? -1 : pollMillis);
            }

            lookAtEach (true);
        }

        void lookAtEach (bool lastLook)
        {
            {
                const ScopedLock scope (incomingLock);

                for (auto& closing : incoming)
                    waiting.push_back (std::move (closing));

                incoming.clear();
            }

            waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [lastLook] (const std::unique_ptr<Closing>& closing)
                           {
                               const auto verdict = closing->watch.look (lastLook);

                               if (verdict == ThreadWatch::Verdict::waiting)
                                   return false;

                               finish (*closing, verdict);
                               return true;
                           }),
                           waiting.end());
        }

        static CriticalSection& currentLock()
        {
            static CriticalSection lock;
            return lock;
        }

        static ModuleCloser*& current() // guarded by currentLock()
        {
            static ModuleCloser* closer = nullptr;
            return closer;
        }

        static constexpr int pollMillis = 5;

        CriticalSection incomingLock;
        std::vector<std::unique_ptr<Closing>> incoming; // guarded by incomingLock
        std::vector<std::unique_ptr<Closing>> waiting;  // the closer's own
    };
   #endif
} // namespace HostedModuleThreads

/** The module files the hosting left mapped instead of closing them, since a thread they had
    started still ran in them after their exit. Any thread. */
Array<File> hostedModulesLeftMapped(); // our code declares it too (HostedModules.h)

Array<File> hostedModulesLeftMapped()
{
    const ScopedLock scope (HostedModuleThreads::leftMappedLock());
    return HostedModuleThreads::leftMapped();
}

/** How many hosted modules have run their exit and wait for their library to be closed, or left
    mapped, by the thread that closes them. Any thread. */
int hostedModulesBeingClosed(); // our code declares it too (HostedModules.h)

int hostedModulesBeingClosed()
{
    return HostedModuleThreads::beingClosed.load();
}
} // namespace juce
