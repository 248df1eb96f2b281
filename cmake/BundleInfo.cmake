# The framework writes Contents/Info.plist only on macOS. Our bundles carry one everywhere,
# because a bundle's identifier is how Marrowick recognises its own builds.
set(MARROWICK_INFO_PLIST_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/Info.plist.in")

# Where the bundles of every plug-in target built here end up: <folder>/VST3/<name>.vst3
set(MARROWICK_BUNDLE_FOLDER "${CMAKE_BINARY_DIR}/bundles")

# Where a bundle keeps its binary on the platform built for, as the framework's juce_add_plugin
# lays it out and its VST3 hosting looks for it; every bundle carries Contents/Info.plist besides.
#   Linux:   <Name>.vst3/Contents/x86_64-linux/<Name>.so
#   Windows: <Name>.vst3/Contents/x86_64-win/<Name>.vst3, a DLL
if(WIN32)
    set(MARROWICK_BUNDLE_BINARY_FOLDER "Contents/x86_64-win")
    set(MARROWICK_BUNDLE_BINARY_SUFFIX ".vst3")
else()
    set(MARROWICK_BUNDLE_BINARY_FOLDER "Contents/${JUCE_TARGET_ARCHITECTURE}-linux")
    set(MARROWICK_BUNDLE_BINARY_SUFFIX ".so")
endif()

# Sets `out_var` to the folder that holds the binary of the bundle at `bundle`.
function(marrowick_bundle_binary_folder out_var bundle)
    set(${out_var} "${bundle}/${MARROWICK_BUNDLE_BINARY_FOLDER}" PARENT_SCOPE)
endfunction()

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
