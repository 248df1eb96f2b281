# The VST3 wrapper of the framework version we build against copies each input bus's channel
# mapping (a struct holding a std::vector) once per bus and block in
# ClientBufferMapperData::setUpInputChannels, so every plug-in it wraps allocates on the audio
# thread. Later versions take the mapping by reference. Our plug-ins and the test plug-ins see a
# copy of that header with the one line mended, ahead of the installed one; the system's files
# stay as they are. A checkout given in MARROWICK_JUCE_DIR is used as it is.
set(MARROWICK_MENDED_JUCE_FOLDER "${CMAKE_BINARY_DIR}/juce-mended")

if(NOT MARROWICK_JUCE_DIR)
    get_target_property(juce_modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(header_path "juce_audio_processors/format_types/juce_VST3Common.h")
    set(installed "${juce_modules}/${header_path}")
    set(copied_line "const auto mapping = map[busIndex];")
    set(mended_line "const auto& mapping = map[busIndex];")

    file(READ "${installed}" header)
    string(FIND "${header}" "${copied_line}" at)

    # A different framework version must not silently lose the mend.
    if(at EQUAL -1)
        message(FATAL_ERROR "The line to mend in ${installed} is gone: '${copied_line}'. "
                            "Check whether this framework version still copies the mapping per block.")
    endif()

    string(REPLACE "${copied_line}" "${mended_line}" mended "${header}")
    set(output "${MARROWICK_MENDED_JUCE_FOLDER}/${header_path}")
    set(previous "")

    if(EXISTS "${output}")
        file(READ "${output}" previous)
    endif()

    # Written only when it changes, so that configuring again rebuilds nothing.
    if(NOT previous STREQUAL mended)
        file(WRITE "${output}" "${mended}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${installed}")
endif()

# Makes the plug-in target `target` (the shared code of a juce_add_plugin) compile its wrapper
# against the mended header.
function(marrowick_use_mended_vst3_wrapper target)
    if(NOT MARROWICK_JUCE_DIR)
        target_include_directories(${target} BEFORE PRIVATE "${MARROWICK_MENDED_JUCE_FOLDER}")
    endif()
endfunction()
