# The helper program that runs a target in a process of its own. It hosts any target, so both
# builds ship the same program, inside their bundles beside the plug-in's binary.
file(GLOB MARROWICK_HELPER_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/helper/*.cpp")

# It carries out its target's restarts as our plug-in does for one in its own process.
# It tells which parameters a DAW would list as our slots read them in our own process.
add_executable(marrowick_helper ${MARROWICK_HELPER_SOURCES} "${CMAKE_SOURCE_DIR}/source/hosting/TargetRestarts.cpp"
               "${CMAKE_SOURCE_DIR}/source/slots/ParameterListing.cpp")
set_target_properties(marrowick_helper PROPERTIES OUTPUT_NAME marrowick-helper)
target_include_directories(marrowick_helper PRIVATE "${CMAKE_SOURCE_DIR}/source")
target_link_libraries(marrowick_helper PRIVATE marrowick_juce marrowick_isolation)

# Puts the helper beside the binary that `target` builds, in `folder`, where our code looks for it,
# and again whenever the helper is built again, whether `target` is or not.
function(marrowick_ship_helper target folder)
    set(shipped "${folder}/marrowick-helper")
    add_custom_command(OUTPUT "${shipped}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:marrowick_helper>" "${shipped}"
        DEPENDS marrowick_helper "$<TARGET_FILE:marrowick_helper>"
        VERBATIM)
    add_custom_target(${target}_helper DEPENDS "${shipped}")
    add_dependencies(${target} ${target}_helper)
endfunction()
