# marrowick-harness runs a built Marrowick bundle as a DAW does and reports what it does with a
# target's builds. `cmake --install` puts it, with the demo target it rebuilds, under
# MARROWICK_HARNESS_INSTALL_DIR (bin/ and share/marrowick/), by default the user's ~/.local.
set(MARROWICK_HARNESS_INSTALL_DIR "$ENV{HOME}/.local" CACHE PATH "Where cmake --install puts marrowick-harness")

file(GLOB MARROWICK_HARNESS_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/harness/*.cpp")
# It wraps and unwraps saved states as the tests do, with the same helper.
add_executable(marrowick-harness ${MARROWICK_HARNESS_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/TargetState.cpp")
target_include_directories(marrowick-harness PRIVATE "${CMAKE_SOURCE_DIR}/source" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(marrowick-harness PRIVATE marrowick_juce)

# Run from the build tree, it finds the bundles where this build puts them.
target_compile_definitions(marrowick-harness PRIVATE
    MARROWICK_HARNESS_BUNDLES="${MARROWICK_BUNDLE_FOLDER}/VST3"
    MARROWICK_HARNESS_DEMO_TARGETS="${MARROWICK_BUNDLE_FOLDER}/VST3")
add_dependencies(marrowick-harness Marrowick_Instrument_VST3 Marrowick_Audio_VST3 TestEffect_VST3 TestInstrument_VST3)

if(MARROWICK_BUILD_TESTS)
    add_dependencies(marrowick-harness BrokenUndefinedSymbol) # its test watches that bundle
endif()

install(TARGETS marrowick-harness RUNTIME DESTINATION "${MARROWICK_HARNESS_INSTALL_DIR}/bin" COMPONENT harness)

foreach(demo TestEffect TestInstrument)
    install(DIRECTORY "${MARROWICK_BUNDLE_FOLDER}/VST3/${demo}.vst3"
        DESTINATION "${MARROWICK_HARNESS_INSTALL_DIR}/share/marrowick"
        USE_SOURCE_PERMISSIONS
        COMPONENT harness)
endforeach()

if(MARROWICK_BUILD_TESTS)
    # The demo as the README's first command runs it, and the errors a user meets first.
    # Sanitized code loads several times slower, so there the reload gets longer than 3 s.
    set(reload_within 3)
    if(MARROWICK_SANITIZE)
        set(reload_within 10)
    endif()
    add_test(NAME harness.demo_audio
        COMMAND marrowick-harness demo --within ${reload_within}
            --marrowick "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Audio.vst3")
    add_test(NAME harness.demo_instrument
        COMMAND marrowick-harness demo --instrument --within ${reload_within}
            --marrowick "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Instrument.vst3")

    # A build that crashes while it plays, in the helper: the host plays on, the reason names a
    # frame of the demo target, and the fixed build after it keeps the state and bindings.
    add_test(NAME harness.demo_crash_audio
        COMMAND marrowick-harness demo --crash --within ${reload_within}
            --marrowick "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Audio.vst3")
    add_test(NAME harness.demo_crash_instrument
        COMMAND marrowick-harness demo --crash --instrument --within ${reload_within}
            --marrowick "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Instrument.vst3")

    add_test(NAME harness.watch_refuses_a_missing_path COMMAND marrowick-harness watch "${CMAKE_BINARY_DIR}/no-such.vst3")
    add_test(NAME harness.watch_refuses_what_is_not_a_bundle COMMAND marrowick-harness watch "${CMAKE_SOURCE_DIR}/README.md")
    add_test(NAME harness.watch_shows_marrowicks_refusal
        COMMAND marrowick-harness watch "${MARROWICK_BUNDLE_FOLDER}/VST3/TestEffect.vst3" --instrument --for 4
            --marrowick "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Instrument.vst3")

    # With ISOLATE on, a host killed outright leaves no helper running.
    add_test(NAME harness.isolated_helper_ends_with_a_killed_host
        COMMAND "${CMAKE_SOURCE_DIR}/tests/harness/helper-ends-with-a-killed-host.sh" "$<TARGET_FILE:marrowick-harness>"
            "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Audio.vst3" "${MARROWICK_BUNDLE_FOLDER}/VST3/TestEffect.vst3")

    set_tests_properties(harness.watch_refuses_a_missing_path PROPERTIES
        PASS_REGULAR_EXPRESSION "does not exist")
    set_tests_properties(harness.watch_refuses_what_is_not_a_bundle PROPERTIES
        PASS_REGULAR_EXPRESSION "is not a .vst3 bundle")
    set_tests_properties(harness.watch_shows_marrowicks_refusal PROPERTIES
        PASS_REGULAR_EXPRESSION "refused: Effects are not supported\n +why: The bundle holds the effect Test Effect; Marrowick Instrument hosts instruments")

    # What the loader said about a build it would not load, with the C++ name spelt out.
    add_test(NAME harness.watch_shows_why_a_build_does_not_load
        COMMAND marrowick-harness watch "${MARROWICK_BROKEN_BUNDLE_FOLDER}/UndefinedSymbol.vst3" --for 3
            --marrowick "${MARROWICK_BUNDLE_FOLDER}/VST3/Marrowick Audio.vst3")
    set_tests_properties(harness.watch_shows_why_a_build_does_not_load PROPERTIES
        PASS_REGULAR_EXPRESSION "refused: No VST3 plugin in UndefinedSymbol.vst3\n +why: The library would not load: Contents/[^/]+-linux/UndefinedSymbol.so: undefined symbol: _ZN9brokenkit6Reverb7processEPKfi [(]brokenkit::Reverb::process[(]float const[*], int[)][)]")

    set_tests_properties(harness.demo_audio harness.demo_instrument harness.demo_crash_audio harness.demo_crash_instrument
                         harness.watch_shows_marrowicks_refusal
                         harness.watch_shows_why_a_build_does_not_load PROPERTIES
        ENVIRONMENT "HOME=${MARROWICK_TEST_HOME}"
        FIXTURES_REQUIRED test_home
        RESOURCE_LOCK "home")
endif()
