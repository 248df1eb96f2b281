// Part of the mended copy of the framework's juce_VST3PluginFormat.cpp (see
// cmake/JuceMends.cmake), included ahead of the hosting code.
//
// The hosting learns why a module does not open or does not make its plug-in, and drops it: the
// loader's own text after a failed dlopen, an entry point that said no, a factory that is
// missing, holds nothing to host or makes no component. The mended places keep that reason here,
// by module file, at the moment they fail, so that a host can ask for it afterwards without
// running the module's code again. Nothing is recorded, and nothing is asked, on the way of a
// module that works.
#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace juce
{
namespace HostedModuleFailures
{
    struct Failure
    {
        File file; // a module, or the bundle the hosting was given
        String reason;
    };

    // Every load of a host that copies its bundles fails under a path of its own, so the list
    // would only grow: the last few are plenty for a host that asks right after the failure.
    static constexpr size_t failuresKept = 16;

    static CriticalSection& failuresLock()
    {
        static CriticalSection lock;
        return lock;
    }

    static std::vector<Failure>& failures()
    {
        static std::vector<Failure> list;
        return list;
    }

    static void record (const File& file, const String& reason)
    {
        const ScopedLock scope (failuresLock());
        auto& list = failures();

        if (list.size() >= failuresKept)
            list.erase (list.begin());

        list.push_back ({ file, reason });
    }

    /** Keeps the first reason a module gave: a library that never opened also has no factory. */
    static void recordUnlessKnown (const File& file, const String& reason)
    {
        const ScopedLock scope (failuresLock());

        for (const auto& failure : failures())
            if (failure.file == file)
                return;

        record (file, reason);
    }

    /** The loader's text for the dlopen (or LoadLibrary) that just failed on this thread. */
    static String loaderError()
    {
       #if JUCE_LINUX || JUCE_BSD
        if (const auto* text = dlerror())
            return text;
       #elif JUCE_WINDOWS
        if (const auto code = GetLastError(); code != 0)
        {
            wchar_t text[512] = {};

            if (FormatMessageW (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                text, (DWORD) std::size (text), nullptr) > 0)
                return String (text).trim() + " (error " + String ((int) code) + ")";

            return "error " + String ((int) code);
        }
       #endif

        return "the system gave no reason";
    }

    /** A text field of a factory's or a class's info, read no further than the field: a factory
        may fill one to its last byte, with no terminating zero. */
    template <size_t fieldSize>
    static String fieldText (const Steinberg::char8 (&field)[fieldSize])
    {
        const std::string text (field, strnlen (field, fieldSize));
        return String (CharPointer_UTF8 (text.c_str()));
    }

    /** Why a factory gave no plug-in to describe: what it holds instead. Only asked after the
        scan has found nothing, of a factory the scan has just read. */
    static String describeFactoryWithoutPlugins (Steinberg::IPluginFactory& factory)
    {
        StringArray audioModules, others;

        for (Steinberg::int32 i = 0; i < factory.countClasses(); ++i)
        {
            Steinberg::PClassInfo info;

            if (factory.getClassInfo (i, &info) != Steinberg::kResultOk)
                continue;

            const auto name = fieldText (info.name).trim();
            const auto category = fieldText (info.category).trim();

            if (category == kVstAudioEffectClass)
                audioModules.add (name);
            else
                others.add (name + " (" + category + ")");
        }

        if (! audioModules.isEmpty())
            return "its factory's audio module " + audioModules.joinIntoString (", ")
                 + " could not be created or did not initialise";

        if (others.isEmpty())
            return "its factory holds no class at all";

        return "its factory holds no audio-module class, only " + others.joinIntoString (", ");
    }
} // namespace HostedModuleFailures

/** Why the hosting last failed to open a module inside `bundle` (or `bundle` itself), or to make
    its plug-in; empty when it recorded nothing. Our code declares this (source/hosting/
    ModuleFailures.h). Any thread. */
String hostedModuleFailure (const File& bundle); // our code declares it too (ModuleFailures.h)

String hostedModuleFailure (const File& bundle)
{
    const ScopedLock scope (HostedModuleFailures::failuresLock());
    const auto& list = HostedModuleFailures::failures();

    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->file == bundle || it->file.isAChildOf (bundle))
            return it->reason;

    return {};
}
} // namespace juce
