/*
 * Loads a bundle's Linux binary, runs its entry function and fetches its factory, leaving the
 * results in public fields; the destructor undoes these steps in reverse order. The fields stay
 * null or false where a step gives nothing, so callers test the factory before use.
 */
#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>

namespace testkit
{
/** The bundle's module opened the way a host opens it, to read its factory directly. */
class PluginModule
{
public:
    explicit PluginModule (const juce::File& bundle)
    {
        // Binary and bundle share a name: "Marrowick Audio.vst3" holds
        // "Contents/x86_64-linux/Marrowick Audio.so".
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
        handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        using ModuleEntry = bool (*) (void*);
        using GetFactory = Steinberg::IPluginFactory* (*) ();

        if (auto entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);

        if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~PluginModule()
    {
        // The factory's code lives in the library, so it is released before ModuleExit and
        // dlclose.
        if (factory != nullptr)
            factory->release();

        if (entered)
        {
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
        }

        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
} // namespace testkit
