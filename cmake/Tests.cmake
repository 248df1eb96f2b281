find_package(GTest REQUIRED)
include(GoogleTest)

# Tests never see the real user's data: every test process gets this folder as HOME, and a
# fixture empties it before the first test runs.
set(MARROWICK_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")

add_test(NAME prepare_test_home
    COMMAND "${CMAKE_COMMAND}" -DFOLDER=${MARROWICK_TEST_HOME} -P "${CMAKE_CURRENT_LIST_DIR}/EmptyFolder.cmake")
set_tests_properties(prepare_test_home PROPERTIES FIXTURES_SETUP test_home)

file(GLOB MARROWICK_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")

# A path of this machine as a test program sees it: a Windows one, under Wine, finds the whole
# file system on drive Z:.
function(marrowick_test_program_path out_var path)
    if(WIN32)
        set(${out_var} "Z:${path}" PARENT_SCOPE)
    else()
        set(${out_var} "${path}" PARENT_SCOPE)
    endif()
endfunction()

# On Windows a file in tests/support/windows takes the place of its namesake. The Linux-only
# helpers without one (named pipes, /proc's figures, X windows) serve the core's tests, and their
# Windows halves come with those tests' port.
if(WIN32)
    file(GLOB MARROWICK_TEST_SUPPORT_WINDOWS_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/windows/*.cpp")

    foreach(source IN LISTS MARROWICK_TEST_SUPPORT_WINDOWS_SOURCES)
        get_filename_component(name "${source}" NAME)
        list(REMOVE_ITEM MARROWICK_TEST_SUPPORT_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/${name}")
    endforeach()

    list(FILTER MARROWICK_TEST_SUPPORT_SOURCES EXCLUDE REGEX "/(NamedPipe|ResidentMemory|XWindows)\\.cpp$")
    list(APPEND MARROWICK_TEST_SUPPORT_SOURCES ${MARROWICK_TEST_SUPPORT_WINDOWS_SOURCES})
endif()

# The counting allocator replaces malloc for a whole program, so it goes only into the runners
# that measure allocations, and into no sanitizer build, whose runtime owns the allocator. Their
# allocation tests are the files named *AllocationTests.cpp.
list(FILTER MARROWICK_TEST_SUPPORT_SOURCES EXCLUDE REGEX "CountingAllocator\\.cpp$")

# The file-system call recorder replaces the C library's file functions for a whole program
# too, so it goes only into the runners of the processor's tests, which record them.
list(FILTER MARROWICK_TEST_SUPPORT_SOURCES EXCLUDE REGEX "FileSystemCalls\\.cpp$")

function(marrowick_measure_allocations sources_var)
    if(MARROWICK_SANITIZE)
        list(FILTER ${sources_var} EXCLUDE REGEX "AllocationTests\\.cpp$")
    else()
        list(APPEND ${sources_var} "${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp")
    endif()

    set(${sources_var} ${${sources_var}} PARENT_SCOPE)
endfunction()

add_library(marrowick_test_support STATIC ${MARROWICK_TEST_SUPPORT_SOURCES})
target_include_directories(marrowick_test_support PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(marrowick_test_support PUBLIC marrowick_juce GTest::gtest GTest::gmock)
marrowick_test_program_path(bundle_folder "${MARROWICK_BUNDLE_FOLDER}/VST3")
marrowick_test_program_path(broken_bundle_folder "${MARROWICK_BROKEN_BUNDLE_FOLDER}")
target_compile_definitions(marrowick_test_support PUBLIC
    MARROWICK_BUNDLE_FOLDER="${bundle_folder}"
    MARROWICK_BROKEN_BUNDLE_FOLDER="${broken_bundle_folder}")

if(NOT WIN32)
    # The framework loads libX11 at run time; the test programs link it to set the process's X
    # error handler (tests/support/XErrorReport.h), and its test makes an error of its own; the X
    # server's test extension, to click and type as a user does; and its resource extension, to
    # tell which process owns a window.
    find_package(X11 REQUIRED)
    target_link_libraries(marrowick_test_support PUBLIC X11::X11 X11::Xtst X11::XRes)

    # Opened by the test programs before their first target: see the comment in its source.
    add_library(marrowick_test_anchor MODULE "${CMAKE_SOURCE_DIR}/tests/support/anchor/UniqueSymbolAnchor.cpp")
    add_dependencies(marrowick_test_support marrowick_test_anchor)
    target_compile_definitions(marrowick_test_support PUBLIC MARROWICK_TEST_ANCHOR="$<TARGET_FILE:marrowick_test_anchor>")
endif()

function(marrowick_add_test_runner runner)
    cmake_parse_arguments(ARG "" "ALONE" "SOURCES;LIBRARIES;DEPENDS;RESOURCE_LOCK" ${ARGN})
    add_executable(${runner} ${ARG_SOURCES})
    # Each runner in its own folder: a processor outside a bundle keeps its data beside it.
    set_target_properties(${runner} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/${runner}")
    target_link_libraries(${runner} PRIVATE marrowick_test_support ${ARG_LIBRARIES})

    if(TARGET marrowick_helper)
        marrowick_ship_helper(${runner} "${CMAKE_BINARY_DIR}/tests/${runner}")
    endif()

    if(ARG_DEPENDS)
        add_dependencies(${runner} ${ARG_DEPENDS})
    endif()

    string(REGEX REPLACE "^marrowick_|_tests$" "" prefix ${runner})

    # Under Wine a program takes a second or two to start, and a runner whose every test is a
    # process of its own (as gtest_discover_tests registers them) took 15 minutes instead of
    # 95 s. A Windows runner runs once, as one CTest entry, and prints gtest's own output.
    if(WIN32)
        add_test(NAME ${prefix} COMMAND ${runner})
        set_tests_properties(${prefix} PROPERTIES
            ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
            FIXTURES_REQUIRED test_home
            RESOURCE_LOCK "${ARG_RESOURCE_LOCK}"
            TIMEOUT 1800)

        # Its tests that click and type run among the others, in one process: no other test of
        # the suite may open a window meanwhile.
        if(ARG_ALONE)
            set_tests_properties(${prefix} PROPERTIES RUN_SERIAL TRUE)
        endif()
    endif()

    set(discovered "*")

    # ALONE: a filter of tests that click and type into a window. Any other test's new window
    # may take the keyboard focus from them, so they run as one entry, with nothing beside it.
    if(ARG_ALONE AND NOT WIN32)
        set(discovered "-${ARG_ALONE}")
        add_test(NAME ${prefix}.alone COMMAND ${runner} --gtest_filter=${ARG_ALONE})
        set_tests_properties(${prefix}.alone PROPERTIES
            ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
            FIXTURES_REQUIRED test_home
            RESOURCE_LOCK "${ARG_RESOURCE_LOCK}"
            RUN_SERIAL TRUE
            TIMEOUT 300)
    endif()

    if(NOT WIN32)
        gtest_discover_tests(${runner}
            TEST_PREFIX "${prefix}."
            TEST_FILTER "${discovered}"
            DISCOVERY_TIMEOUT 60
            PROPERTIES
                ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
                FIXTURES_REQUIRED test_home
                RESOURCE_LOCK "${ARG_RESOURCE_LOCK}"
                TIMEOUT 300)
    endif()

    # What a runner keeps until the process ends (test parameters, static objects) outlives the
    # framework's leak detector, which then reports it and asserts. Listing the tests, as CTest
    # does first, builds all of that and runs no test.
    add_test(NAME ${prefix}.nothing_outlives_the_framework COMMAND ${runner} --gtest_list_tests)
    set_tests_properties(${prefix}.nothing_outlives_the_framework PROPERTIES
        ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
        FIXTURES_REQUIRED test_home
        FAIL_REGULAR_EXPRESSION "Leaked objects detected|JUCE Assertion")
endfunction()

# The shared UI kit: its tests, and a gallery program that renders every kit component to PNG
# files in the build folder so that a reviewer can look at them.
file(GLOB MARROWICK_UI_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/ui/*.cpp")
marrowick_add_test_runner(marrowick_ui_tests
    SOURCES ${MARROWICK_UI_TESTS}
    LIBRARIES marrowick_ui)

add_executable(marrowick_ui_gallery "${CMAKE_SOURCE_DIR}/tests/gallery/Gallery.cpp")
target_link_libraries(marrowick_ui_gallery PRIVATE marrowick_ui)
marrowick_test_program_path(gallery_folder "${CMAKE_BINARY_DIR}/gallery")
add_test(NAME ui.gallery COMMAND marrowick_ui_gallery "${gallery_folder}")
set_tests_properties(ui.gallery PROPERTIES
    ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
    FIXTURES_REQUIRED test_home)

# The framework's VST3 hosting as mended for Windows (cmake/JuceMends.cmake), loading the test
# plug-ins' bundles: a runner of its own until the hosting tests are ported.
if(WIN32)
    file(GLOB MARROWICK_WINDOWS_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/windows/*.cpp")
    marrowick_add_test_runner(marrowick_windows_tests
        SOURCES ${MARROWICK_WINDOWS_TESTS}
        DEPENDS ${MARROWICK_TEST_TARGETS})
endif()

# The rest tests the core and the plug-ins, which a build without the core does not make.
if(NOT MARROWICK_BUILD_CORE)
    return()
endif()

# Build-dependent behaviour: the same tests run against each build's processor and editor code.
# Their folders follow the source folders of the owners they test.
set(MARROWICK_PROCESSOR_TEST_GLOBS)
foreach(folder IN LISTS MARROWICK_SOURCE_FOLDERS)
    list(APPEND MARROWICK_PROCESSOR_TEST_GLOBS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
endforeach()
file(GLOB MARROWICK_PROCESSOR_TESTS CONFIGURE_DEPENDS ${MARROWICK_PROCESSOR_TEST_GLOBS})

marrowick_measure_allocations(MARROWICK_PROCESSOR_TESTS)
list(APPEND MARROWICK_PROCESSOR_TESTS "${CMAKE_SOURCE_DIR}/tests/support/FileSystemCalls.cpp")

foreach(variant Instrument Audio)
    string(TOLOWER ${variant} lower)
    marrowick_add_test_runner(marrowick_${lower}_tests
        SOURCES ${MARROWICK_PROCESSOR_TESTS}
        LIBRARIES marrowick_core_${variant}
        DEPENDS ${MARROWICK_TEST_TARGETS}
        RESOURCE_LOCK "data_directory_${lower}"
        ALONE "*GivesItTheKeys*")
endforeach()

# The helper-process layer, alone: plain tests, no framework. A small program of its own plays
# the helper's side where a test needs another process.
file(GLOB MARROWICK_ISOLATION_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/isolation/*.cpp")
file(GLOB MARROWICK_ISOLATION_TEST_CHILD CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/isolation/child/*.cpp")

if(MARROWICK_ISOLATION_TESTS)
    set(isolation_child marrowick_isolation_test_child)
    add_executable(${isolation_child} ${MARROWICK_ISOLATION_TEST_CHILD})
    target_link_libraries(${isolation_child} PRIVATE marrowick_isolation
        juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)

    # With the real gdb, which its helper-process tests attach as a developer does.
    add_executable(marrowick_isolation_tests ${MARROWICK_ISOLATION_TESTS} "${CMAKE_SOURCE_DIR}/tests/support/Gdb.cpp")
    target_include_directories(marrowick_isolation_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    set_target_properties(marrowick_isolation_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/marrowick_isolation_tests")
    target_link_libraries(marrowick_isolation_tests PRIVATE marrowick_isolation GTest::gtest GTest::gtest_main
        juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_compile_definitions(marrowick_isolation_tests PRIVATE
        MARROWICK_ISOLATION_TEST_CHILD="$<TARGET_FILE:${isolation_child}>")
    add_dependencies(marrowick_isolation_tests ${isolation_child})
    gtest_discover_tests(marrowick_isolation_tests
        TEST_PREFIX "isolation."
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}" FIXTURES_REQUIRED test_home TIMEOUT 300)
endif()

# A build against a JUCE checkout of the user's own keeps every mend of the framework.
add_test(NAME build.mends_with_own_juce
    COMMAND "${CMAKE_COMMAND}" -DSOURCE=${CMAKE_SOURCE_DIR} -DSCRATCH=${CMAKE_BINARY_DIR}/own-juce-check
            -P "${CMAKE_SOURCE_DIR}/tests/build/OwnJuceMends.cmake")
set_tests_properties(build.mends_with_own_juce PROPERTIES TIMEOUT 300)

# What a host sees: the built bundles loaded through the framework's VST3 hosting.
file(GLOB MARROWICK_HOST_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/host/*.cpp")
marrowick_measure_allocations(MARROWICK_HOST_TESTS)
marrowick_add_test_runner(marrowick_host_tests
    SOURCES ${MARROWICK_HOST_TESTS}
    DEPENDS Marrowick_Instrument_VST3 Marrowick_Audio_VST3 ${MARROWICK_TEST_TARGETS}
    RESOURCE_LOCK "home")
# The interfaces the bundles offer hosts besides the framework's, such as the status report.
target_include_directories(marrowick_host_tests PRIVATE "${CMAKE_SOURCE_DIR}/source")

# The whole plug-in window of each build, in every state a user meets, with real test plug-ins.
foreach(variant Instrument Audio)
    string(TOLOWER ${variant} lower)
    set(gallery marrowick_${lower}_editor_gallery)
    add_executable(${gallery}
        "${CMAKE_SOURCE_DIR}/tests/gallery/EditorGallery.cpp"
        "${CMAKE_SOURCE_DIR}/tests/gallery/ScreenGrab.cpp")
    set_target_properties(${gallery} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/${gallery}")
    target_link_libraries(${gallery} PRIVATE marrowick_core_${variant} marrowick_test_support)
    add_dependencies(${gallery} ${MARROWICK_TEST_TARGETS})
    marrowick_ship_helper(${gallery} "${CMAKE_BINARY_DIR}/tests/${gallery}") # for the ISOLATE states
    add_test(NAME ${lower}.editor_gallery COMMAND ${gallery} "${CMAKE_BINARY_DIR}/gallery")
    # Alone: pictures of a target's editor are read off the screen, where another test's window
    # (the other build's gallery, say) could cover this one's.
    set_tests_properties(${lower}.editor_gallery PROPERTIES
        ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
        FIXTURES_REQUIRED test_home
        RESOURCE_LOCK "data_directory_${lower}"
        RUN_SERIAL ON)
endforeach()

# A real DAW: each build in a headless Ardour session (tests/daw), one test per build so that a
# failure names the build and each has its own time limit. Both play in real time and read
# Ardour's meters, so each runs alone: another test's load on the two cores can make the
# backend miss a cycle, which a meter reading then shows. Without Ardour a test reports itself
# skipped. Not in sanitizer builds: Ardour's scanner, built without the sanitizer runtime,
# refuses such bundles, and with the runtime preloaded it hangs.
if(NOT MARROWICK_SANITIZE)
    foreach(build audio instrument)
        add_test(NAME daw.ardour_session.${build}
            COMMAND "${CMAKE_SOURCE_DIR}/tests/daw/ardour-session-test.sh" "${MARROWICK_BUNDLE_FOLDER}/VST3" ${build})
        set_tests_properties(daw.ardour_session.${build} PROPERTIES
            SKIP_RETURN_CODE 2
            TIMEOUT 700
            RESOURCE_LOCK "home"
            RUN_SERIAL ON)
    endforeach()
endif()
