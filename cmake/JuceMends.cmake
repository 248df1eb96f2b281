# Framework files of the version we build against that we mend. Each mended file is a copy in
# the build folder, seen ahead of the installed one; the system's files stay as they are.
# Configure fails when the text to mend is not found, so that another framework version never
# silently loses a mend.
set(MARROWICK_MENDED_JUCE_FOLDER "${CMAKE_BINARY_DIR}/juce-mended")
get_target_property(MARROWICK_JUCE_MODULES juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)

# Replaces `from` by `to` in the variable named `content_var`; fails if `from` is not there.
function(marrowick_mend_text content_var file from to)
    string(FIND "${${content_var}}" "${from}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "The text to mend in ${file} is gone:\n${from}\n"
                            "Check whether this framework version still needs the mend.")
    endif()

    string(REPLACE "${from}" "${to}" mended "${${content_var}}")
    set(${content_var} "${mended}" PARENT_SCOPE)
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

#==================================================================================================
# The VST3 wrapper copies each input bus's channel mapping (a struct holding a std::vector) once
# per bus and block in ClientBufferMapperData::setUpInputChannels, so every plug-in it wraps
# allocates on the audio thread. Later versions take the mapping by reference. A checkout given
# in MARROWICK_JUCE_DIR is used as it is.
if(NOT MARROWICK_JUCE_DIR)
    set(common "juce_audio_processors/format_types/juce_VST3Common.h")
    file(READ "${MARROWICK_JUCE_MODULES}/${common}" content)
    marrowick_mend_text(content "${common}" "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];")
    marrowick_write_mended("${common}" "${content}")
endif()

# Makes the plug-in target `target` (the shared code of a juce_add_plugin) compile its wrapper
# against the mended header.
function(marrowick_use_mended_vst3_wrapper target)
    if(NOT MARROWICK_JUCE_DIR)
        target_include_directories(${target} BEFORE PRIVATE "${MARROWICK_MENDED_JUCE_FOLDER}")
    endif()
endfunction()

#==================================================================================================
# The VST3 hosting acts on a hosted plug-in's request to restart (IComponentHandler::
# restartComponent) by releasing and preparing it again, or resetting it, itself: off our
# locks, without our bus negotiation, while our audio thread waits on the plug-in's own lock.
# The mended copy first hands the request to juce::hostedRestartHandler, which we set, and acts
# only on the flags it gives back; we prepare the plug-in again through our own path. It is
# mended in a checkout too, since our code sets the handler.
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
marrowick_write_mended("${hosting}" "${content}")

# The module's source includes the hosting by a path relative to itself, so it is compiled from
# a verbatim copy beside the mended file, which the copy then finds first; everything else it
# includes is found in the installed module.
set(module_source "juce_audio_processors/juce_audio_processors.cpp")
file(READ "${MARROWICK_JUCE_MODULES}/${module_source}" content)
marrowick_write_mended("${module_source}" "${content}")

# Compiles `target` (which links the audio processors module) from the mended module source.
function(marrowick_use_mended_vst3_hosting target)
    set(installed "${MARROWICK_JUCE_MODULES}/${module_source}")
    set(mended "${MARROWICK_MENDED_JUCE_FOLDER}/${module_source}")
    set_source_files_properties("${installed}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${mended}")
    set_source_files_properties("${mended}" PROPERTIES
        INCLUDE_DIRECTORIES "${MARROWICK_JUCE_MODULES}/juce_audio_processors;${MARROWICK_JUCE_MODULES}/juce_audio_processors/format_types")
endfunction()
