set(MARROWICK_SOURCE_DIR "${CMAKE_SOURCE_DIR}/source")

# One folder per owner of the processor's concerns, beside the editor; ui/ is a library of its own.
set(MARROWICK_SOURCE_FOLDERS plugin hosting isolated bundles watch threads audio slots state status editor)
set(MARROWICK_SOURCE_GLOBS)
foreach(folder IN LISTS MARROWICK_SOURCE_FOLDERS)
    list(APPEND MARROWICK_SOURCE_GLOBS "${MARROWICK_SOURCE_DIR}/${folder}/*.cpp")
endforeach()
file(GLOB_RECURSE MARROWICK_SOURCES CONFIGURE_DEPENDS ${MARROWICK_SOURCE_GLOBS})

# Behind each platform seam, one file per platform, named for it: Linux*.cpp on Linux only.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER MARROWICK_SOURCES EXCLUDE REGEX "/Linux[^/]*\\.cpp$")
endif()

# Our processor and editor code, compiled once per build because the build switch changes it.
# Both the plug-in and the test runner of that build link it.
function(marrowick_add_core variant is_instrument)
    set(core marrowick_core_${variant})
    add_library(${core} STATIC ${MARROWICK_SOURCES})
    target_include_directories(${core} PUBLIC "${MARROWICK_SOURCE_DIR}")
    target_compile_definitions(${core} PUBLIC MARROWICK_INSTRUMENT=${is_instrument}
        PRIVATE MARROWICK_VERSION="${PROJECT_VERSION}")
    target_link_libraries(${core} PUBLIC marrowick_juce marrowick_ui marrowick_isolation)

    # Members guarded by a lock of their owner are checked by clang's analysis (ThreadSafety.h).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${core} PRIVATE -Wthread-safety -Werror=thread-safety)
    endif()
endfunction()

function(marrowick_add_plugin variant)
    cmake_parse_arguments(ARG "INSTRUMENT" "PRODUCT_NAME;PLUGIN_CODE;BUNDLE_ID" "CATEGORIES" ${ARGN})

    if(ARG_INSTRUMENT)
        set(is_instrument 1)
    else()
        set(is_instrument 0)
    endif()

    marrowick_add_core(${variant} ${is_instrument})

    set(target Marrowick_${variant})
    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Quarn Ostrel"
        BUNDLE_ID "${ARG_BUNDLE_ID}"
        PLUGIN_MANUFACTURER_CODE Qnor
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION "${PROJECT_VERSION}"
        FORMATS VST3
        IS_SYNTH ${ARG_INSTRUMENT}
        NEEDS_MIDI_INPUT ${ARG_INSTRUMENT}
        NEEDS_MIDI_OUTPUT ${ARG_INSTRUMENT}
        IS_MIDI_EFFECT FALSE
        VST3_CATEGORIES ${ARG_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_link_libraries(${target} PUBLIC marrowick_core_${variant})
    marrowick_use_mended_vst3_wrapper(${target})

    # A helper's watching thread runs our code until the helper is reaped, which a debugger
    # holding it may put off long after the host has closed our last instance and unloaded our
    # library: kept mapped, the library stays for that thread to finish in, instead of taking
    # the host down under it. A host that loads us again gets the same library, already set up.
    target_link_options(${target}_VST3 PRIVATE "-Wl,-z,nodelete")

    # VST3 hosts deliver MIDI controllers as parameters; the effect build takes no MIDI, so
    # it has no use for the wrapper's 2080 controller parameters.
    target_compile_definitions(${target} PUBLIC JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=${is_instrument})
    marrowick_place_bundle(${target} "${ARG_PRODUCT_NAME}" "${ARG_BUNDLE_ID}" "${PROJECT_VERSION}")
    marrowick_bundle_binary_folder(binary_folder "${MARROWICK_BUNDLE_FOLDER}/VST3/${ARG_PRODUCT_NAME}.vst3")
    marrowick_ship_helper(${target}_VST3 "${binary_folder}")
endfunction()

marrowick_add_plugin(Instrument INSTRUMENT
    PRODUCT_NAME "Marrowick Instrument"
    PLUGIN_CODE Mwk3
    BUNDLE_ID com.quarnostrel.marrowickinstrument
    CATEGORIES Instrument Tools)

marrowick_add_plugin(Audio
    PRODUCT_NAME "Marrowick Audio"
    PLUGIN_CODE Mwk1
    BUNDLE_ID com.quarnostrel.marrowickaudio
    CATEGORIES Fx Tools)
