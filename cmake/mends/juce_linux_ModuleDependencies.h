// Part of the mended copy of the framework's juce_VST3PluginFormat.cpp (see
// cmake/JuceMends.cmake), included by mends/juce_VST3ModuleThreads.h.
//
// Closing a module's library also unloads the libraries the loader brought in for it that
// nothing else uses, system libraries among them. Some of those cannot be loaded a second time
// into a process: GObject's type registry, which stays loaded for good, outlives a pango (or a
// GTK, a cairo-gobject...) that registered its types in it, and the same library loaded again
// by the next build finds its types' names taken, registers none, and leaves every later caller
// of that type waiting for ever. So before the library closes, what it needs from outside its
// own bundle, directly or through another library, is marked never to be unloaded: only the
// module's own code, and what its bundle holds, goes with it.
#if JUCE_LINUX
 #include <dlfcn.h>
 #include <link.h>
 #include <filesystem>
 #include <set>
#endif

namespace juce
{
namespace ModuleDependencies
{
   #if JUCE_LINUX
    /** The names of the libraries that the object `map` describes needs (its DT_NEEDED). */
    static std::vector<std::string> neededBy (const link_map& map)
    {
        std::vector<std::string> names;
        std::vector<size_t> nameOffsets;
        uintptr_t strings = 0;

        for (auto* entry = map.l_ld; entry != nullptr && entry->d_tag != DT_NULL; ++entry)
        {
            if (entry->d_tag == DT_STRTAB)
                strings = (uintptr_t) entry->d_un.d_ptr;
            else if (entry->d_tag == DT_NEEDED)
                nameOffsets.push_back ((size_t) entry->d_un.d_val);
        }

        // The loader turns the dynamic section's addresses into absolute ones where the section is
        // writable, as on x86-64; elsewhere they stay relative to the object's base.
        if (strings != 0 && strings < (uintptr_t) map.l_addr)
            strings += (uintptr_t) map.l_addr;

        if (strings != 0)
            for (const auto offset : nameOffsets)
                names.emplace_back (reinterpret_cast<const char*> (strings + offset));

        return names;
    }

    static bool isInside (const char* path, const std::filesystem::path& bundle)
    {
        const auto normal = std::filesystem::path (path).lexically_normal().string();
        const auto folder = bundle.string() + "/";
        return normal.compare (0, folder.size(), folder) == 0;
    }

    /** Marks every library that the module opened as `module` from `moduleFile` needs, directly
        or through another, and that lies outside the module's bundle, never to be unloaded.
        Before the module's library is closed; any thread. */
    static void pinWhatItNeedsFromOutside (void* module, const File& moduleFile)
    {
        link_map* map = nullptr;

        if (module == nullptr || ::dlinfo (module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
            return;

        // <bundle>.vst3/Contents/<machine>-linux/<name>.so
        const auto bundle = std::filesystem::path (moduleFile.getParentDirectory().getParentDirectory()
                                                             .getParentDirectory().getFullPathName().toStdString()).lexically_normal();
        std::vector<const link_map*> toVisit { map };
        std::set<std::string> seen;
        std::vector<void*> held; // our own references, let go once everything is marked

        while (! toVisit.empty())
        {
            const auto* visiting = toVisit.back();
            toVisit.pop_back();

            for (const auto& name : neededBy (*visiting))
            {
                if (! seen.insert (name).second)
                    continue;

                // The object loaded under that name; nothing is loaded that is not.
                auto* needed = ::dlopen (name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
                link_map* neededMap = nullptr;

                if (needed == nullptr)
                    continue;

                held.push_back (needed);

                if (::dlinfo (needed, RTLD_DI_LINKMAP, &neededMap) != 0 || neededMap == nullptr)
                    continue;

                if (! isInside (neededMap->l_name, bundle))
                    if (auto* pinned = ::dlopen (neededMap->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                        ::dlclose (pinned); // marked: it stays whatever closes it

                toVisit.push_back (neededMap);
            }
        }

        for (auto it = held.rbegin(); it != held.rend(); ++it)
            ::dlclose (*it);
    }
   #endif
} // namespace ModuleDependencies
} // namespace juce
