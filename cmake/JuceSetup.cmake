# JUCE comes from Debian's juce-modules-source unless MARROWICK_JUCE_DIR names a checkout.
set(MARROWICK_JUCE_DIR "" CACHE PATH "A JUCE checkout to build against instead of the system JUCE")

if(MARROWICK_JUCE_DIR)
    add_subdirectory("${MARROWICK_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    find_package(JUCE CONFIG REQUIRED)
endif()

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# Every JUCE module but the plug-in wrappers compiles once, here. The plug-ins, the test
# plug-ins, the test runners and the benchmarks all link this library, so a clean build
# pays for JUCE once. Its include directories and compile definitions are re-exported so
# that whatever links it sees the same module configuration it was compiled with.
add_library(marrowick_juce STATIC)

target_link_libraries(marrowick_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        ZLIB::ZLIB
        PNG::PNG
        JPEG::JPEG)

target_compile_definitions(marrowick_juce
    PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:marrowick_juce,COMPILE_DEFINITIONS>)

# As system headers: a warning in the framework's inline code, where our code uses it, is the
# framework's (the VST3 SDK's zero as a null pointer in its smart pointers), and would
# otherwise show in ours.
target_include_directories(marrowick_juce SYSTEM
    INTERFACE $<TARGET_PROPERTY:marrowick_juce,INCLUDE_DIRECTORIES>)

# Warnings that the framework's inline code raises in ours all the same: see the header.
target_compile_options(marrowick_juce
    INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/mends/juce_QuietHeaders.h>")

set_target_properties(marrowick_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# The framework's code, compiled under the warning flags it recommends for ours, warns by the
# dozen (GCC's -Wdangling-pointer in ListenerList at -O2 and above, among others): compiled here
# and in the plug-in wrappers that juce_add_plugin adds to each plug-in, it does so with warnings
# off, so that what a build prints is about our code.
target_compile_options(marrowick_juce PRIVATE -w)

include(JuceMends)
marrowick_use_mended_modules(marrowick_juce)

file(GLOB MARROWICK_JUCE_WRAPPER_SOURCES "${MARROWICK_JUCE_MODULES}/juce_audio_plugin_client/*.cpp")
set_source_files_properties(${MARROWICK_JUCE_WRAPPER_SOURCES} PROPERTIES COMPILE_OPTIONS -w)
