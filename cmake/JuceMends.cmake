# Framework files of the version we build against that we mend. Each mended file is a copy in
# the build folder, compiled or included instead of the installed one; the system's files stay
# as they are. Configure fails when the text to mend is not found, so that another framework
# version never silently loses a mend. A checkout given in MARROWICK_JUCE_DIR is mended the same
# way: a build against a user's own JUCE keeps every protection, or does not configure.
set(MARROWICK_MENDED_JUCE_FOLDER "${CMAKE_BINARY_DIR}/juce-mended")
get_target_property(MARROWICK_JUCE_MODULES juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)

# Replaces `from` by `to` in the variable named `content_var`, read from `file`; fails if `from`
# is not there.
function(marrowick_mend_text content_var file from to)
    string(FIND "${${content_var}}" "${from}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "The text to mend in ${file} is gone:\n${from}\n"
                            "Check whether this framework version still needs the mend (cmake/JuceMends.cmake).")
    endif()

    string(REPLACE "${from}" "${to}" mended "${${content_var}}")
    set(${content_var} "${mended}" PARENT_SCOPE)
endfunction()

# Points every quoted include in the variable named `content_var`, a file that lives in the
# modules folder at `relative_folder`, at its absolute path: into the mended folder for a file
# mended so far, into the installed modules for any other. The copy then finds what the
# original found, wherever it lives. An include that names no file beside the original is found
# through the include path, as it was, and stays as it is.
function(marrowick_resolve_includes content_var relative_folder)
    set(content "${${content_var}}")
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${content}")
    list(REMOVE_DUPLICATES includes)

    foreach(include IN LISTS includes)
        string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${include}")

        if(IS_ABSOLUTE "${included}")
            continue()
        endif()

        set(relative "${relative_folder}/${included}")

        if(EXISTS "${MARROWICK_MENDED_JUCE_FOLDER}/${relative}")
            set(path "${MARROWICK_MENDED_JUCE_FOLDER}/${relative}")
        elseif(EXISTS "${MARROWICK_JUCE_MODULES}/${relative}")
            set(path "${MARROWICK_JUCE_MODULES}/${relative}")
        else()
            continue()
        endif()

        string(REPLACE "${include}" "#include \"${path}\"" content "${content}")
    endforeach()

    set(${content_var} "${content}" PARENT_SCOPE)
endfunction()

# Writes `content` as the mended copy of `relative_path` (below the modules folder), only when it
# changes, so that configuring again rebuilds nothing.
function(marrowick_write_mended relative_path content)
    set(output "${MARROWICK_MENDED_JUCE_FOLDER}/${relative_path}")
    set(previous "")

    if(EXISTS "${output}")
        file(READ "${output}" previous)
    endif()

    if(NOT previous STREQUAL content)
        file(WRITE "${output}" "${content}")
    endif()

    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MARROWICK_JUCE_MODULES}/${relative_path}")
endfunction()

# A module's unity source includes its files by paths relative to itself, so no include folder can
# put a mended file ahead of the installed one. This writes a copy of `module`'s unity source
# that includes the mended files, and everything else from the installed module.
function(marrowick_mend_unity_source module)
    set(unity "${module}/${module}.cpp")
    file(READ "${MARROWICK_JUCE_MODULES}/${unity}" content)
    marrowick_resolve_includes(content "${module}")
    marrowick_write_mended("${unity}" "${content}")
endfunction()

# Makes `target`, which links `module`, compile the mended unity source instead of the installed.
function(marrowick_compile_mended_module target module)
    set(unity "${module}/${module}.cpp")
    set_source_files_properties("${MARROWICK_JUCE_MODULES}/${unity}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${MARROWICK_MENDED_JUCE_FOLDER}/${unity}")
endfunction()

#===========================================================================================
# The VST3 wrapper copies each input bus's channel mapping (a struct holding a std::vector) once
# per bus and block in ClientBufferMapperData::setUpInputChannels, so every plug-in it wraps
# allocates on the audio thread. Later versions take the mapping by reference. The wrapper
# includes the header through the include path, so a mended copy ahead on it is enough.
set(common "juce_audio_processors/format_types/juce_VST3Common.h")
file(READ "${MARROWICK_JUCE_MODULES}/${common}" content)
marrowick_mend_text(content "${common}" "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];")
marrowick_write_mended("${common}" "${content}")

# On Linux the wrapper releases the host, the processor and the edit controller of a plug-in the
# host destroys under a message-manager lock it waits for without limit. A host that destroys a
# plug-in on a worker while its UI thread, which is the plug-in's message thread once an editor of
# it has been attached to the host's run loop, waits for that worker would wait for ever. The
# mended wrapper lets the plug-in take that lock itself (juce::vst3WrapperLockedRelease, defined in
# the mended hosting below and set by our code in source/threads/BoundedMessageManagerLock.cpp),
# so that it can give up after a while; a plug-in that sets nothing keeps the framework's wait.
set(wrapper "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
file(READ "${MARROWICK_JUCE_MODULES}/${wrapper}" content)
marrowick_mend_text(content "${wrapper}"
[==[        ~LockedVSTComSmartPtr()
        {
            const MessageManagerLock mmLock;
            ptr = {};
        }]==]
[==[        ~LockedVSTComSmartPtr()
        {
            if (vst3WrapperLockedRelease != nullptr)
            {
                vst3WrapperLockedRelease ([] (void* p) { *static_cast<VSTComSmartPtr<T>*> (p) = {}; }, &ptr);
                return;
            }

            const MessageManagerLock mmLock;
            ptr = {};
        }]==])
marrowick_mend_text(content "${wrapper}"
    "#include \"../utility/juce_LinuxMessageThread.h\""
    "#include \"../utility/juce_LinuxMessageThread.h\"\n\nnamespace juce { extern void (*vst3WrapperLockedRelease) (void (*release) (void*), void* context); }")
marrowick_resolve_includes(content "juce_audio_plugin_client/VST3")
marrowick_write_mended("${wrapper}" "${content}")

set(MARROWICK_VST3_WRAPPER_UNITY "juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
file(READ "${MARROWICK_JUCE_MODULES}/${MARROWICK_VST3_WRAPPER_UNITY}" content)
marrowick_resolve_includes(content "juce_audio_plugin_client")
marrowick_write_mended("${MARROWICK_VST3_WRAPPER_UNITY}" "${content}")
set_source_files_properties("${MARROWICK_JUCE_MODULES}/${MARROWICK_VST3_WRAPPER_UNITY}" PROPERTIES HEADER_FILE_ONLY ON)
# The framework's code, compiled with warnings off as in cmake/JuceSetup.cmake.
set_source_files_properties("${MARROWICK_MENDED_JUCE_FOLDER}/${MARROWICK_VST3_WRAPPER_UNITY}" PROPERTIES COMPILE_OPTIONS -w)

# Makes the plug-in target `target` (the shared code of a juce_add_plugin) compile its wrapper
# against the mended header, from the mended wrapper.
function(marrowick_use_mended_vst3_wrapper target)
    target_include_directories(${target} BEFORE PRIVATE "${MARROWICK_MENDED_JUCE_FOLDER}")
    target_sources(${target}_VST3 PRIVATE "${MARROWICK_MENDED_JUCE_FOLDER}/${MARROWICK_VST3_WRAPPER_UNITY}")
endfunction()

#===========================================================================================
# The VST3 hosting acts on a hosted plug-in's request to restart (IComponentHandler::
# restartComponent) by releasing and preparing it again, or resetting it, itself: off our
# locks, without our bus negotiation, while our audio thread waits on the plug-in's own lock.
# The mended copy first hands the request to juce::hostedRestartHandler, which our code sets
# (source/hosting/TargetRestarts.h), and acts only on the flags it gives back.
set(hosting "juce_audio_processors/format_types/juce_VST3PluginFormat.cpp")
file(READ "${MARROWICK_JUCE_MODULES}/${hosting}" content)
marrowick_mend_text(content "${hosting}"
[==[void VST3HostContext::restartComponentOnMessageThread (int32 flags)
{
    if (plugin == nullptr)
    {
        jassertfalse;
        return;
    }
]==]
[==[int (*hostedRestartHandler) (AudioPluginInstance&, int) = nullptr;

void VST3HostContext::restartComponentOnMessageThread (int32 flags)
{
    if (plugin == nullptr)
    {
        jassertfalse;
        return;
    }

    if (hostedRestartHandler != nullptr)
        flags = hostedRestartHandler (*plugin, flags);
]==])

# The hosting keeps every module it opened until the process ends: each private copy a reload
# makes stays mapped, and with it its memory and its disk space. The mended cache lets us close
# the module of a copy once no instance made from it is left (juce::releaseHostedModule, declared
# in source/hosting/HostedModules.h): the factory is released, ModuleExit called and the
# library closed, as the framework does for every module when it shuts down.
marrowick_mend_text(content "${hosting}"
[==[        openHandles.push_back (std::make_unique<DLLHandle> (file));
        return *openHandles.back().get();
    }
]==]
[==[        openHandles.push_back (std::make_unique<DLLHandle> (file));
        return *openHandles.back().get();
    }

    void releaseHandle (const String& modulePath)
    {
       #if JUCE_LINUX || JUCE_BSD
        File file (getDLLFileFromBundle (modulePath));
       #else
        File file (modulePath);
       #endif

        // Taken out first: a module's exit code may call back into the hosting.
        std::vector<std::unique_ptr<DLLHandle>> released;

        for (auto it = openHandles.begin(); it != openHandles.end();)
        {
            if ((*it)->getFile() == file)
            {
                released.push_back (std::move (*it));
                it = openHandles.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
]==])
marrowick_mend_text(content "${hosting}"
[==[JUCE_IMPLEMENT_SINGLETON (DLLHandleCache)
]==]
[==[JUCE_IMPLEMENT_SINGLETON (DLLHandleCache)

void releaseHostedModule (const String& bundlePath); // our code declares it too (HostedModules.h)

void releaseHostedModule (const String& bundlePath)
{
    if (auto* cache = DLLHandleCache::getInstanceWithoutCreating())
        cache->releaseHandle (bundlePath);
}
]==])

# When the last instance of our plug-in goes, the framework shuts down at once, and its cache
# closes every module it holds: also those of targets that a host thread destroying us had to
# leave to the message thread (source/hosting/InstanceRetirement.cpp), whose instances are
# alive and whose own threads still run in the module. juce::detachHostedModule (declared in
# source/hosting/HostedModules.h) takes a module out of the cache, still open, and gives it to
# the caller, whose holder closes it as the cache would (factory, ModuleExit, library) when it
# goes: after the instance. That happens on a host thread while the message thread opens and
# releases other targets' modules, so the cache's list gets a lock; a module is opened off it,
# since that runs the module's own code, and only the message thread opens.
marrowick_mend_text(content "${hosting}"
[==[    std::vector<std::unique_ptr<DLLHandle>> openHandles;
]==]
[==[   #if JUCE_LINUX
    HostedModuleThreads::ModuleCloser closer; // goes after the handles, which it closes
   #endif
    std::vector<std::unique_ptr<DLLHandle>> openHandles;
    CriticalSection openHandlesLock; // taken only to find, add or take out a handle
]==])
marrowick_mend_text(content "${hosting}"
[==[        auto it = std::find_if (openHandles.begin(), openHandles.end(),
                                [&] (const std::unique_ptr<DLLHandle>& handle)
                                {
                                     return file == handle->getFile();
                                });

        if (it != openHandles.end())
            return *it->get();

        openHandles.push_back (std::make_unique<DLLHandle> (file));
        return *openHandles.back().get();
    }
]==]
[==[        {
            const ScopedLock scope (openHandlesLock);

            auto it = std::find_if (openHandles.begin(), openHandles.end(),
                                    [&] (const std::unique_ptr<DLLHandle>& handle)
                                    {
                                         return file == handle->getFile();
                                    });

            if (it != openHandles.end())
                return *it->get();
        }

        auto opened = std::make_unique<DLLHandle> (file);
        const ScopedLock scope (openHandlesLock);
        openHandles.push_back (std::move (opened));
        return *openHandles.back().get();
    }

    /** Takes the module of the bundle at `bundlePath` out of the cache, still open; null when
        the cache holds none. Any thread. */
    std::unique_ptr<DLLHandle> detachHandle (const String& bundlePath)
    {
       #if JUCE_LINUX || JUCE_BSD
        File file (getDLLFileFromBundle (bundlePath));
       #else
        File file (bundlePath);
       #endif

        const ScopedLock scope (openHandlesLock);

        for (auto it = openHandles.begin(); it != openHandles.end(); ++it)
        {
            if ((*it)->getFile() == file)
            {
                auto detached = std::move (*it);
                openHandles.erase (it);
                return detached;
            }
        }

        return {};
    }
]==])
marrowick_mend_text(content "${hosting}"
[==[        std::vector<std::unique_ptr<DLLHandle>> released;
]==]
[==[        std::vector<std::unique_ptr<DLLHandle>> released;
        const ScopedLock scope (openHandlesLock); // let go before the released handles close
]==])
marrowick_mend_text(content "${hosting}"
[==[void releaseHostedModule (const String& bundlePath)
{
    if (auto* cache = DLLHandleCache::getInstanceWithoutCreating())
        cache->releaseHandle (bundlePath);
}
]==]
[==[void releaseHostedModule (const String& bundlePath)
{
    if (auto* cache = DLLHandleCache::getInstanceWithoutCreating())
        cache->releaseHandle (bundlePath);
}

// Our code declares these too (HostedModules.h), and sees the module only as this pointer.
struct DetachedHostedModule;

struct DetachedHostedModuleCloser
{
    void operator() (DetachedHostedModule*) const;
};

using DetachedHostedModulePtr = std::unique_ptr<DetachedHostedModule, DetachedHostedModuleCloser>;

DetachedHostedModulePtr detachHostedModule (const String& bundlePath);

struct DetachedHostedModule
{
    std::unique_ptr<DLLHandle> handle;
};

void DetachedHostedModuleCloser::operator() (DetachedHostedModule* module) const
{
    const std::unique_ptr<DetachedHostedModule> closing (module);
}

DetachedHostedModulePtr detachHostedModule (const String& bundlePath)
{
    auto* cache = DLLHandleCache::getInstanceWithoutCreating();
    auto handle = cache != nullptr ? cache->detachHandle (bundlePath) : nullptr;

    if (handle == nullptr)
        return {};

    auto module = std::make_unique<DetachedHostedModule>();
    module->handle = std::move (handle);
    return DetachedHostedModulePtr (module.release());
}
]==])

# A module may leave a thread of its own running after its ModuleExit (a detached thread, a
# leaked singleton's pool, a library's workers): closing its library unmaps the code that thread
# runs, and the host crashes later, at a moment that has nothing to do with it, on every reload.
# The mended module notes the process's threads when it opens. After its ModuleExit, which runs
# where the framework runs it, its library goes to a thread of ours (mends/juce_VST3ModuleThreads.h),
# which takes over the last reference to it, tells by what each thread's creation recorded
# whether one started meanwhile is the module's, waits a while for the module's own to end, and
# keeps the library mapped for good if
# one of them outlives that; the host's threads never keep it, whatever their stacks hold. Before
# it closes the library, it marks what the module needs from outside its bundle never to be
# unloaded (mends/juce_linux_ModuleDependencies.h), so that only the module's own code goes: a
# system library such as pango, loaded a second time, could not register its GObject types
# again. A module that opens but whose entry fails is closed at once, its dependencies marked
# first all the same. juce::hostedModulesLeftMapped lists the modules left mapped,
# juce::hostedModulesBeingClosed counts those on their way, and juce::hostedModuleClosed, which
# our code sets, hears of each when it is done (declared in source/hosting/HostedModules.h).
marrowick_mend_text(content "${hosting}"
    "#include \"juce_ARACommon.h\""
    "#include \"${CMAKE_CURRENT_LIST_DIR}/mends/juce_VST3ModuleThreads.h\"\n#include \"juce_ARACommon.h\"")
marrowick_mend_text(content "${hosting}"
[==[    File dllFile;
    IPluginFactory* factory = nullptr;
]==]
[==[    File dllFile;
    IPluginFactory* factory = nullptr;

   #if JUCE_LINUX
    const HostedModuleThreads::ThreadIds threadsBeforeOpening = HostedModuleThreads::list(); // before open() runs
   #endif
]==])
marrowick_mend_text(content "${hosting}"
[==[                exitFn();

           #if JUCE_WINDOWS || JUCE_LINUX || JUCE_BSD
            library.close();
]==]
[==[                exitFn();

           #if JUCE_LINUX
            HostedModuleThreads::ModuleCloser::closeAfterItsThreads (library, dllFile, threadsBeforeOpening);
           #endif

           #if JUCE_WINDOWS || JUCE_LINUX || JUCE_BSD
            library.close();
]==])

# The hosting drops why a module would not open or make its plug-in: the loader's text after a
# failed dlopen, a ModuleEntry that returned false, a missing GetPluginFactory, a factory that
# holds nothing to host or makes no component. The mended places keep the reason, as they fail,
# in a short list (mends/juce_VST3ModuleFailures.h) that juce::hostedModuleFailure reads, which
# our code declares (source/hosting/ModuleFailures.h) and asks only after a load has failed.
marrowick_mend_text(content "${hosting}"
    "#include \"juce_VST3Common.h\""
    "#include \"juce_VST3Common.h\"\n#include \"${CMAKE_CURRENT_LIST_DIR}/mends/juce_VST3ModuleFailures.h\"")
marrowick_mend_text(content "${hosting}"
[==[            library.close();
        }

        return false;
    }]==]
[==[            HostedModuleFailures::record (dllFile, "the library loaded, but its " + String (entryFnName) + " returned false");
           #if JUCE_LINUX
            ModuleDependencies::pinWhatItNeedsFromOutside (library.getNativeHandle(), dllFile);
           #endif
            library.close();
            return false;
        }

        HostedModuleFailures::record (dllFile, "the library would not load: " + HostedModuleFailures::loaderError());
        return false;
    }]==])
marrowick_mend_text(content "${hosting}"
[==[        if (factory == nullptr)
            if (auto* proc = (GetFactoryProc) getFunction (factoryFnName))
                factory = proc();
]==]
[==[        if (factory == nullptr)
        {
            auto* proc = (GetFactoryProc) getFunction (factoryFnName);

            if (proc != nullptr)
                factory = proc();

            if (factory == nullptr)
                HostedModuleFailures::recordUnlessKnown (dllFile, proc == nullptr ? "the library loaded, but it exports no " + String (factoryFnName)
                                                                                  : "its " + String (factoryFnName) + " returned no factory");
        }
]==])
marrowick_mend_text(content "${hosting}"
[==[            results.addCopiesOf (lister.list);
]==]
[==[            results.addCopiesOf (lister.list);

            if (lister.list.isEmpty())
                HostedModuleFailures::record (File (fileOrIdentifier), HostedModuleFailures::describeFactoryWithoutPlugins (*pluginFactory));
]==])
marrowick_mend_text(content "${hosting}"
[==[    if (module == nullptr)
        return nullptr;

    auto holder = std::make_unique<VST3ComponentHolder> (module);

    if (! holder->initialise())
        return nullptr;

    auto instance = std::make_unique<VST3PluginInstance> (std::move (holder));

    if (! instance->initialise())
        return nullptr;
]==]
[==[    if (module == nullptr)
    {
        HostedModuleFailures::record (file, "its factory no longer holds the audio module " + description.name);
        return nullptr;
    }

    auto holder = std::make_unique<VST3ComponentHolder> (module);

    if (! holder->initialise())
    {
        HostedModuleFailures::record (file, holder->component == nullptr ? "its factory returned no component for " + description.name
                                                                         : "the component of " + description.name + " did not initialise");
        return nullptr;
    }

    auto instance = std::make_unique<VST3PluginInstance> (std::move (holder));

    if (! instance->initialise())
    {
        HostedModuleFailures::record (file, "no edit controller could be made for " + description.name);
        return nullptr;
    }
]==])
# A host rendering offline (a bounce, an export, a freeze) prepares us on a worker, often while
# its UI thread, which is our message thread once our window has been opened, waits for the render.
# The hosting's prepare waits for the message-manager lock, so the target could only be left out
# of the render. juce::prepareHostedWithoutMessageThread (declared in source/hosting/
# HostedPrepare.h) prepares a hosted plug-in on the calling thread without that lock; our code
# uses it only for a non-realtime prepare whose message thread does not answer in time, when
# nothing of ours runs on the message thread to meet the plug-in there.
marrowick_mend_text(content "${hosting}"
[==[class VST3PluginInstance;
]==]
[==[class VST3PluginInstance;

static thread_local bool preparingWithoutMessageThread = false;
]==])
marrowick_mend_text(content "${hosting}"
[==[        JUCE_ASSERT_MESSAGE_THREAD
        MessageManagerLock lock;

        const SpinLock::ScopedLockType processLock (processMutex);

        // Avoid redundantly calling things like setActive]==]
[==[        std::optional<MessageManagerLock> lock;

        if (! preparingWithoutMessageThread)
        {
            JUCE_ASSERT_MESSAGE_THREAD
            lock.emplace();
        }

        const SpinLock::ScopedLockType processLock (processMutex);

        // Avoid redundantly calling things like setActive]==])
marrowick_mend_text(content "${hosting}"
[==[JUCE_END_NO_SANITIZE

} // namespace juce]==]
[==[// Read by our mended plug-in wrapper (above), set by our own code; defined here because this file
// is compiled into every program and plug-in we build.
void (*vst3WrapperLockedRelease) (void (*release) (void*), void* context) = nullptr;

void prepareHostedWithoutMessageThread (AudioPluginInstance& instance, double sampleRate, int blockSize); // declared in our code too

void prepareHostedWithoutMessageThread (AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    struct WithoutMessageThread
    {
        WithoutMessageThread()  { preparingWithoutMessageThread = true; }
        ~WithoutMessageThread() { preparingWithoutMessageThread = false; }
    } scope;

    instance.prepareToPlay (sampleRate, blockSize);
}

JUCE_END_NO_SANITIZE

} // namespace juce]==])

# The hosting reads each parameter's VST3 flags but keeps only whether it can be automated
# and whether it is the bypass: a parameter the plug-in flags hidden (kIsHidden: plug-ins made
# with other frameworks expose 16 x 130 MIDI controllers so) or a program change
# (kIsProgramChange) looks like any other, and DAWs list neither. juce::hostedParameterFlags
# (declared in source/hosting/HostedParameterFlags.h) gives a hosted parameter's flags, asked of
# the plug-in's edit controller as its name is.
marrowick_mend_text(content "${hosting}"
[==[        Steinberg::Vst::ParamID getParamID() const noexcept { return paramID; }
]==]
[==[        Steinberg::Vst::ParamID getParamID() const noexcept { return paramID; }

        Steinberg::int32 getFlags() const { return getParameterInfo().flags; }
]==])
marrowick_mend_text(content "${hosting}"
[==[void prepareHostedWithoutMessageThread (AudioPluginInstance& instance, double sampleRate, int blockSize); // declared in our code too
]==]
[==[int hostedParameterFlags (const AudioProcessorParameter& parameter); // declared in our code too

int hostedParameterFlags (const AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<const VST3PluginInstance::VST3Parameter*> (&parameter))
        return (int) hosted->getFlags();

    return 0;
}

void prepareHostedWithoutMessageThread (AudioPluginInstance& instance, double sampleRate, int blockSize); // declared in our code too
]==])

# The run loop the hosting offers a hosted editor on Linux registers one callback per file
# descriptor with the event loop, and that callback holds the run loop by a plain pointer. The
# event loop collects every callback whose descriptor is ready before it calls any of them, so
# one called earlier in the same turn (a message that closes the last hosted editor, taking the
# shared run loop with it, or that unregisters one of its handlers) leaves the later one calling
# a deleted run loop or a handler its plug-in has let go of: the host crashes a moment after a
# hosted editor closed. The mended callback does nothing once its run loop is gone, and calls only
# the handlers still registered.
marrowick_mend_text(content "${hosting}"
[==[            LinuxEventLoop::registerFdCallback (fd, [this] (int descriptor)
            {
                for (auto* h : eventHandlerMap[descriptor])
                    h->onFDIsSet (descriptor);

                return true;
            });
]==]
[==[            LinuxEventLoop::registerFdCallback (fd, [this, alive = std::weak_ptr<bool> (lifetime)] (int descriptor)
            {
                if (alive.expired())
                    return true;

                const auto registered = [this, descriptor] (Linux::IEventHandler* h)
                {
                    const auto iter = eventHandlerMap.find (descriptor);
                    return iter != eventHandlerMap.end()
                        && std::find (iter->second.begin(), iter->second.end(), h) != iter->second.end();
                };

                const auto iter = eventHandlerMap.find (descriptor);
                const auto handlers = iter != eventHandlerMap.end() ? iter->second : std::vector<Linux::IEventHandler*>();

                for (auto* h : handlers)
                {
                    if (alive.expired())
                        break;

                    if (registered (h))
                        h->onFDIsSet (descriptor);
                }

                return true;
            });
]==])
marrowick_mend_text(content "${hosting}"
[==[    std::unordered_map<Linux::FileDescriptor, std::vector<Linux::IEventHandler*>> eventHandlerMap;
    std::list<TimerCaller> timerCallers;
]==]
[==[    std::unordered_map<Linux::FileDescriptor, std::vector<Linux::IEventHandler*>> eventHandlerMap;
    std::list<TimerCaller> timerCallers;
    const std::shared_ptr<bool> lifetime = std::make_shared<bool> (true); // expires with the run loop
]==])

# On Windows the hosting opens a module only from a file: the inner DLL of a bundle, or a module of
# one file. Given a bundle folder (Name.vst3/Contents/x86_64-win/Name.vst3 inside), as every
# plug-in the framework builds is, it finds no plug-in. The mended hosting takes the folder's DLL
# as on Linux, in the five places that look for the file: the check that a path may hold a
# plug-in, the function that finds the DLL, and the cache that opens, releases and detaches it.
marrowick_mend_text(content "${hosting}"
[==[    return f.hasFileExtension (".vst3")
          #if JUCE_MAC || JUCE_LINUX || JUCE_BSD
           && f.exists();]==]
[==[    return f.hasFileExtension (".vst3")
          #if JUCE_MAC || JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
           && f.exists();]==])
marrowick_mend_text(content "${hosting}"
[==[   #if JUCE_LINUX || JUCE_BSD
    File getDLLFileFromBundle (const String& bundlePath) const
]==]
[==[   #if JUCE_WINDOWS
    /** A bundle folder's DLL, Contents/<machine>-win/<bundle name>; a module of one file is itself. */
    File getDLLFileFromBundle (const String& bundlePath) const
    {
        File file (bundlePath);

        if (! file.isDirectory())
            return file;

       #if JUCE_ARM
        const char* machineFolder = "arm64-win";
       #elif JUCE_64BIT
        const char* machineFolder = "x86_64-win";
       #else
        const char* machineFolder = "x86-win";
       #endif

        return file.getChildFile ("Contents").getChildFile (machineFolder).getChildFile (file.getFileName());
    }
   #endif

   #if JUCE_LINUX || JUCE_BSD
    File getDLLFileFromBundle (const String& bundlePath) const
]==])
# Found, opened, released and detached: replaced wherever it stands.
marrowick_mend_text(content "${hosting}"
[==[       #if JUCE_LINUX || JUCE_BSD
        File file (getDLLFileFromBundle (]==]
[==[       #if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
        File file (getDLLFileFromBundle (]==])

# Windows looks for the DLLs a module imports beside the program, in the system's folders and on
# the PATH, but not beside the module: a plug-in that ships its own DLLs in its bundle does not
# load. Loaded first with the altered search path, the module's imports are looked for in its own
# folder; the framework's library then opens the module already loaded, and the extra reference
# is dropped.
marrowick_mend_text(content "${hosting}"
[==[    bool open()
    {
        if (library.open (dllFile.getFullPathName()))
        {]==]
[==[    bool openLibrary()
    {
       #if JUCE_WINDOWS
        auto* withItsFolder = LoadLibraryExW (dllFile.getFullPathName().toWideCharPointer(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);

        if (withItsFolder == nullptr)
            return false;

        const auto opened = library.open (dllFile.getFullPathName());
        FreeLibrary (withItsFolder);
        return opened;
       #else
        return library.open (dllFile.getFullPathName());
       #endif
    }

    bool open()
    {
        if (openLibrary())
        {]==])

marrowick_resolve_includes(content "juce_audio_processors/format_types")
marrowick_write_mended("${hosting}" "${content}")
marrowick_mend_unity_source(juce_audio_processors)

#===========================================================================================
# The X11 window system walks up the window tree, one XQueryTree per ancestor, in two places, and
# the walks reach windows of other clients: the window manager's frame around a top-level window,
# a host's own windows. One that goes away during a walk (a window manager that restarts or
# crashes, a host closing a window) gives BadWindow on X_QueryTree, which Xlib hands to the
# process's error handler: in a plug-in that is the host's, and Xlib's default or a GTK host's
# ends the process. Both copies of the framework in a process hosting a target do it: ours, from
# the plug-in window, and the target's, from its editor window up through our XEmbed host window
# and plug-in window.
# - On every ConfigureNotify it hears of a window not its own (it selects SubstructureNotify on
#   the root window, and the XEmbed host window of a hosted editor reports its own and its
#   child's, so every step of a target editor's resize makes some), it walks up from each of its
#   windows to learn whether a popup must be dismissed, and only then asks whether one is up.
#   The mended copy asks first, as the walk's answer is used only then: a window that merely
#   moves or resizes costs no round trip at all.
# - On every focus change it walks up from the focused window to learn whether that lies in one
#   of its own. That answer is needed, so the mended walk ends at a window that is gone, as at
#   the top of the tree, trapping that one error on that one request (mends/juce_linux_GoneWindowTrap.h).
set(window_system "juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp")
file(READ "${MARROWICK_JUCE_MODULES}/${window_system}" content)

# The walk for a popup goes only when a popup is up.
marrowick_mend_text(content "${window_system}"
    "if (configure.window != peerHandle && isParentWindowOf (configure.window, peerHandle))"
    "if (configure.window != peerHandle\n        && peer->getComponent().isCurrentlyBlockedByAnotherModalComponent()\n        && isParentWindowOf (configure.window, peerHandle))")

# The walks whose answer is always needed (whose is the focused window, which top-level holds
# a window) end at a window that is gone.
marrowick_mend_text(content "${window_system}"
    "::Window XWindowSystem::findTopLevelWindowOf (::Window w) const"
    "#include \"${CMAKE_CURRENT_LIST_DIR}/mends/juce_linux_GoneWindowTrap.h\"\n\n::Window XWindowSystem::findTopLevelWindowOf (::Window w) const")
marrowick_mend_text(content "${window_system}"
    "X11Symbols::getInstance()->xQueryTree (display, w, &root, &parent, &windowList, &windowListSize)"
    "GoneWindowTrap::queryTree (display, w, &root, &parent, &windowList, &windowListSize)")
marrowick_mend_text(content "${window_system}"
    "X11Symbols::getInstance()->xQueryTree (display, possibleChild, &root, &parent, &windowList, &windowListSize)"
    "GoneWindowTrap::queryTree (display, possibleChild, &root, &parent, &windowList, &windowListSize)")

marrowick_resolve_includes(content "juce_gui_basics/native/x11")
marrowick_write_mended("${window_system}" "${content}")
marrowick_mend_unity_source(juce_gui_basics)

#===========================================================================================
# An XEmbed component that may not resize its own window answers each ConfigureNotify of its
# client window with a message that holds it by a plain pointer. A component deleted before that
# message runs (a window closed, or a hosted editor replaced, just as the client window changed)
# leaves the message calling a deleted object. The mended message holds the component safely
# and does nothing once it is gone.
set(xembed "juce_gui_extra/native/juce_linux_XEmbedComponent.cpp")
file(READ "${MARROWICK_JUCE_MODULES}/${xembed}" content)
marrowick_mend_text(content "${xembed}"
    "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});"
    "MessageManager::callAsync ([this, alive = Component::SafePointer<Component> (&owner)] { if (alive != nullptr) componentMovedOrResized (owner, true, true); });")
marrowick_resolve_includes(content "juce_gui_extra/native")
marrowick_write_mended("${xembed}" "${content}")
marrowick_mend_unity_source(juce_gui_extra)

# Makes `target`, which links the framework's modules, compile the mended ones.
function(marrowick_use_mended_modules target)
    marrowick_compile_mended_module(${target} juce_audio_processors)

    marrowick_compile_mended_module(${target} juce_gui_basics)
    marrowick_compile_mended_module(${target} juce_gui_extra)
endfunction()
