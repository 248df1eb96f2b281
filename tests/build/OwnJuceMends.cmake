# Configures Marrowick against a JUCE checkout of the user's own (MARROWICK_JUCE_DIR) and checks
# that every mended framework file is compiled instead of the framework's: the hosting, the X11
# window system and the XEmbed component (whose mends keep a dying helper's editor from taking
# the host down), and the VST3 wrapper. The checkout here is the system's JUCE behind a
# CMakeLists.txt of its own, as a checkout's is added with add_subdirectory.
#   cmake -DSOURCE=<Marrowick source> -DSCRATCH=<an empty folder of its own> -P OwnJuceMends.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/JUCE")
file(WRITE "${SCRATCH}/JUCE/CMakeLists.txt" "find_package(JUCE CONFIG REQUIRED)\n")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}/build"
            -DMARROWICK_JUCE_DIR=${SCRATCH}/JUCE -DMARROWICK_BUILD_TESTS=OFF -DMARROWICK_BUILD_HARNESS=OFF
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    RESULT_VARIABLE configured
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)

if(NOT configured EQUAL 0)
    message(FATAL_ERROR "Marrowick did not configure against a JUCE checkout:\n${output}")
endif()

file(READ "${SCRATCH}/build/compile_commands.json" commands)
set(missing "")

foreach(unity
        juce_audio_processors/juce_audio_processors.cpp
        juce_gui_basics/juce_gui_basics.cpp
        juce_gui_extra/juce_gui_extra.cpp
        juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
    string(FIND "${commands}" "\"file\": \"${SCRATCH}/build/juce-mended/${unity}\"" at)

    if(at EQUAL -1)
        string(APPEND missing " ${unity}")
    endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")

if(missing)
    message(FATAL_ERROR "Built against a JUCE checkout, these compile unmended:${missing}")
endif()

message(STATUS "Every mended framework file is compiled against a JUCE checkout")
