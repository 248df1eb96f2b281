# The plug-ins that host tests load as the hosted plug-in, and that the harness's demo rebuilds.
# All build from one source tree; the framework's synth flag and the categories are the only
# differences. What each copy of them does at run time comes
# from the testtarget.xml a test writes into the copy's bundle, so no test needs its own build.
file(GLOB MARROWICK_TEST_TARGET_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/targets/*.cpp")

set(MARROWICK_TEST_TARGET_VERSION "1.0.0")

function(marrowick_add_test_target target)
    cmake_parse_arguments(ARG "INSTRUMENT" "PLUGIN_NAME;PLUGIN_CODE;BUNDLE_ID" "CATEGORIES" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${target}"
        PLUGIN_NAME "${ARG_PLUGIN_NAME}"
        COMPANY_NAME "Testkit"
        BUNDLE_ID "${ARG_BUNDLE_ID}"
        PLUGIN_MANUFACTURER_CODE Tkit
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION "${MARROWICK_TEST_TARGET_VERSION}"
        FORMATS VST3
        IS_SYNTH ${ARG_INSTRUMENT}
        NEEDS_MIDI_INPUT ${ARG_INSTRUMENT}
        NEEDS_MIDI_OUTPUT ${ARG_INSTRUMENT}
        IS_MIDI_EFFECT FALSE
        VST3_CATEGORIES ${ARG_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${MARROWICK_TEST_TARGET_SOURCES})
    # With debug information in every build type, a crash of a test target, or of the demo
    # target the harness rebuilds, is reported with the file and line it happened on.
    target_compile_options(${target} PRIVATE -g)
    target_link_libraries(${target} PUBLIC marrowick_juce)
    marrowick_use_mended_vst3_wrapper(${target})
    marrowick_place_bundle(${target} "${target}" "${ARG_BUNDLE_ID}" "${MARROWICK_TEST_TARGET_VERSION}")
endfunction()

marrowick_add_test_target(TestEffect
    PLUGIN_NAME "Test Effect"
    PLUGIN_CODE Tkfx
    BUNDLE_ID org.testkit.testeffect
    CATEGORIES Fx)

marrowick_add_test_target(TestInstrument INSTRUMENT
    PLUGIN_NAME "Test Instrument"
    PLUGIN_CODE Tkin
    BUNDLE_ID org.testkit.testinstrument
    CATEGORIES Instrument)

set(MARROWICK_TEST_TARGETS TestEffect_VST3 TestInstrument_VST3)

if(MARROWICK_BUILD_TESTS)
    # An instrument that also calls itself an effect ("Fx|Instrument"), which both builds accept.
    marrowick_add_test_target(TestFxInstrument INSTRUMENT
        PLUGIN_NAME "Test Fx Instrument"
        PLUGIN_CODE Tkfi
        BUNDLE_ID org.testkit.testfxinstrument
        CATEGORIES Instrument Fx)

    list(APPEND MARROWICK_TEST_TARGETS TestFxInstrument_VST3)
endif()

# A Windows build that imports a DLL of its own, shipped beside its binary in the bundle.
if(MARROWICK_BUILD_TESTS AND WIN32)
    marrowick_bundle_binary_folder(binary_folder "${MARROWICK_BUNDLE_FOLDER}/VST3/Neighbourly.vst3")
    add_library(marrowick_neighbour SHARED "${CMAKE_SOURCE_DIR}/tests/targets/windows/NeighbourLibrary.cpp")
    set_target_properties(marrowick_neighbour PROPERTIES
        PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY "${binary_folder}"
        ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/neighbour")
    add_library(Neighbourly MODULE "${CMAKE_SOURCE_DIR}/tests/targets/windows/Neighbourly.cpp")
    set_target_properties(Neighbourly PROPERTIES
        PREFIX ""
        SUFFIX "${MARROWICK_BUNDLE_BINARY_SUFFIX}"
        LIBRARY_OUTPUT_DIRECTORY "${binary_folder}")
    target_link_libraries(Neighbourly PRIVATE marrowick_neighbour)
    list(APPEND MARROWICK_TEST_TARGETS Neighbourly)
endif()

# What follows is Linux's: pango through pkg-config, and the broken builds, Linux libraries
# (ModuleEntry, an ELF's undefined symbol, a library missing from the loader's path). Windows
# breaks its own way (InitDll, the import table, a dependent DLL), and its broken bundles come
# with the port of the hosting tests that load them.
if(MARROWICK_BUILD_TESTS AND NOT WIN32)
    # The same, linking pango, a GObject-based system library such as a plug-in whose editor
    # draws with cairo and pango links: what it pulls into the host's process must stay there
    # once its copy closes (systemType in tests/targets/TargetConfig.h).
    pkg_check_modules(MARROWICK_PANGO REQUIRED IMPORTED_TARGET pango)
    marrowick_add_test_target(TestPangoFxInstrument INSTRUMENT
        PLUGIN_NAME "Test Pango Fx Instrument"
        PLUGIN_CODE Tkpf
        BUNDLE_ID org.testkit.testpangofxinstrument
        CATEGORIES Instrument Fx)
    target_link_libraries(TestPangoFxInstrument PRIVATE PkgConfig::MARROWICK_PANGO)
    target_compile_definitions(TestPangoFxInstrument PRIVATE MARROWICK_TEST_TARGET_LINKS_PANGO=1)

    list(APPEND MARROWICK_TEST_TARGETS TestPangoFxInstrument_VST3)

    # A plug-in made without the framework, against the SDK's interfaces alone, for what the
    # framework's wrapper never offers a host: parameters flagged hidden, listed before the
    # plug-in's own (tests/targets/plain/PlainSynth.cpp). Its bundle sits beside the others.
    add_library(PlainSynth MODULE "${CMAKE_SOURCE_DIR}/tests/targets/plain/PlainSynth.cpp")
    marrowick_bundle_binary_folder(plain_binary_folder "${MARROWICK_BUNDLE_FOLDER}/VST3/PlainSynth.vst3")
    set_target_properties(PlainSynth PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY "${plain_binary_folder}"
        CXX_VISIBILITY_PRESET hidden
        SKIP_BUILD_RPATH ON)
    target_include_directories(PlainSynth PRIVATE "${MARROWICK_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK")
    list(APPEND MARROWICK_TEST_TARGETS PlainSynth)

    # Builds that do not load, each broken the way a developer's build breaks, as bundles of one
    # tiny library each: <folder>/<Name>.vst3/Contents/<machine>-linux/<Name>.so. They link no
    # framework and carry no rpath, so that nothing but what they are finds its way in.
    set(MARROWICK_BROKEN_BUNDLE_FOLDER "${CMAKE_BINARY_DIR}/broken-bundles")

    function(marrowick_add_broken_bundle name source)
        set(target Broken${name})
        add_library(${target} MODULE "${CMAKE_SOURCE_DIR}/tests/targets/broken/${source}")
        marrowick_bundle_binary_folder(binary_folder "${MARROWICK_BROKEN_BUNDLE_FOLDER}/${name}.vst3")
        set_target_properties(${target} PROPERTIES
            PREFIX ""
            OUTPUT_NAME "${name}"
            LIBRARY_OUTPUT_DIRECTORY "${binary_folder}"
            CXX_VISIBILITY_PRESET hidden
            SKIP_BUILD_RPATH ON)
        set(MARROWICK_TEST_TARGETS ${MARROWICK_TEST_TARGETS} ${target} PARENT_SCOPE)
    endfunction()

    marrowick_add_broken_bundle(UndefinedSymbol UndefinedSymbol.cpp)
    marrowick_add_broken_bundle(NoFactory NoFactory.cpp)
    marrowick_add_broken_bundle(EntryFails EntryFails.cpp)
    marrowick_add_broken_bundle(LonelyController HandMadeFactory.cpp)
    marrowick_add_broken_bundle(Phantom HandMadeFactory.cpp)
    marrowick_add_broken_bundle(Brimful HandMadeFactory.cpp)
    marrowick_add_broken_bundle(Fickle FickleFactory.cpp)

    # MissingLibrary needs a library that its loader will not find: one built into a folder of
    # its own, which the bundle neither holds nor names.
    add_library(marrowick_vanished SHARED "${CMAKE_SOURCE_DIR}/tests/targets/broken/VanishedLibrary.cpp")
    set_target_properties(marrowick_vanished PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/vanished")
    marrowick_add_broken_bundle(MissingLibrary MissingLibrary.cpp)
    target_link_libraries(BrokenMissingLibrary PRIVATE "-Wl,--no-as-needed" marrowick_vanished)

    foreach(factory LonelyController Phantom Brimful Fickle)
        target_include_directories(Broken${factory} PRIVATE "${MARROWICK_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK")
    endforeach()
    target_compile_definitions(BrokenLonelyController PRIVATE LONELY_CONTROLLER=1)
    target_compile_definitions(BrokenBrimful PRIVATE BRIMFUL=1)
endif()
