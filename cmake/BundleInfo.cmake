# The framework writes Contents/Info.plist only on macOS. Our bundles carry one everywhere,
# because a bundle's identifier is how Marrowick recognises its own builds.
set(MARROWICK_INFO_PLIST_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/Info.plist.in")

# Where the bundles of every plug-in target built here end up: <folder>/VST3/<name>.vst3
set(MARROWICK_BUNDLE_FOLDER "${CMAKE_BINARY_DIR}/bundles")

function(marrowick_place_bundle target product_name bundle_id version)
    set_target_properties(${target} PROPERTIES
        ARCHIVE_OUTPUT_DIRECTORY "${MARROWICK_BUNDLE_FOLDER}"
        LIBRARY_OUTPUT_DIRECTORY "${MARROWICK_BUNDLE_FOLDER}"
        RUNTIME_OUTPUT_DIRECTORY "${MARROWICK_BUNDLE_FOLDER}")

    if(APPLE)
        return()
    endif()

    set(plist "${CMAKE_CURRENT_BINARY_DIR}/${target}_Info.plist")
    configure_file("${MARROWICK_INFO_PLIST_TEMPLATE}" "${plist}" @ONLY)

    add_custom_command(TARGET ${target}_VST3 POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy "${plist}"
                "${MARROWICK_BUNDLE_FOLDER}/VST3/${product_name}.vst3/Contents/Info.plist"
        VERBATIM)
endfunction()
