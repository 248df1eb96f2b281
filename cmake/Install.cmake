# `cmake --install` puts both plug-ins into the per-user VST3 folder, where hosts look.
if(APPLE)
    set(default_vst3_folder "$ENV{HOME}/Library/Audio/Plug-Ins/VST3")
elseif(WIN32)
    set(default_vst3_folder "$ENV{CommonProgramFiles}/VST3")
else()
    set(default_vst3_folder "$ENV{HOME}/.vst3")
endif()

set(MARROWICK_VST3_INSTALL_DIR "${default_vst3_folder}" CACHE PATH "Where cmake --install puts the plug-ins")

foreach(product "Marrowick Instrument" "Marrowick Audio")
    install(DIRECTORY "${MARROWICK_BUNDLE_FOLDER}/VST3/${product}.vst3"
        DESTINATION "${MARROWICK_VST3_INSTALL_DIR}"
        USE_SOURCE_PERMISSIONS
        COMPONENT plugins)
endforeach()
