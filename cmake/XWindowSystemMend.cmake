# The X11 window system of the framework version we build against walks up the window tree,
# one XQueryTree per ancestor, in two places, and the walks reach windows of other clients: the
# window manager's frame around a top-level window, a host's own windows. One that goes away
# during a walk (a window manager that restarts or crashes, a host closing a window) gives
# BadWindow on X_QueryTree, which Xlib hands to the process's error handler: in a plug-in that is
# the host's, and Xlib's default or a GTK host's ends the process. Both copies of the framework
# in a process hosting a target do it: ours, from the plug-in window, and the target's, from its
# editor window up through our XEmbed host window and plug-in window.
# - On every ConfigureNotify it hears of a window not its own (it selects SubstructureNotify on
#   the root window, and the XEmbed host window of a hosted editor reports its own and its
#   child's, so every step of a target editor's resize makes some), it walks up from each of its
#   windows to learn whether a popup must be dismissed, and only then asks whether one is up.
#   The mended copy asks first, as the walk's answer is used only then: a window that merely
#   moves or resizes costs no round trip at all.
# - On every focus change it walks up from the focused window to learn whether that lies in one
#   of its own. That answer is needed, so the mended walk ends at a window that is gone, as at
#   the top of the tree, trapping that one error on that one request (mends/juce_linux_GoneWindowTrap.h).
#
# The file is included by the module's unity source through a relative path, so an include
# directory cannot put a copy ahead of it. The module's unity source is generated beside the
# mended file with every include pointing back into the installed module but this one, and the
# library compiles it instead of the installed one. A checkout given in MARROWICK_JUCE_DIR is
# used as it is.
if(NOT MARROWICK_JUCE_DIR)
    get_target_property(juce_modules juce::juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
    set(MARROWICK_INSTALLED_GUI_BASICS_SOURCE "${juce_modules}/juce_gui_basics/juce_gui_basics.cpp")
    set(mended_module "${MARROWICK_MENDED_JUCE_FOLDER}/juce_gui_basics")
    set(MARROWICK_MENDED_GUI_BASICS_SOURCE "${mended_module}/juce_gui_basics.cpp")

    set(window_system "native/x11/juce_linux_XWindowSystem.cpp")
    set(installed_window_system "${juce_modules}/juce_gui_basics/${window_system}")

    # Writes `text` to `path` only when it changes, so that configuring again rebuilds nothing.
    function(marrowick_write_if_changed path text)
        set(previous "")

        if(EXISTS "${path}")
            file(READ "${path}" previous)
        endif()

        if(NOT previous STREQUAL text)
            file(WRITE "${path}" "${text}")
        endif()
    endfunction()

    # Replaces `original` with `mended` in the variable `text_var`. A different framework version
    # must not silently lose a mend, so a missing original stops the configuration.
    function(marrowick_mend_text text_var original mended)
        string(FIND "${${text_var}}" "${original}" at)

        if(at EQUAL -1)
            message(FATAL_ERROR "The text to mend in ${installed_window_system} is gone: '${original}'. "
                                "Check whether this framework version still walks the window tree as described in XWindowSystemMend.cmake.")
        endif()

        string(REPLACE "${original}" "${mended}" text "${${text_var}}")
        set(${text_var} "${text}" PARENT_SCOPE)
    endfunction()

    file(READ "${installed_window_system}" window_system_text)

    # The walk for a popup goes only when a popup is up.
    marrowick_mend_text(window_system_text
        "if (configure.window != peerHandle && isParentWindowOf (configure.window, peerHandle))"
        "if (configure.window != peerHandle\n        && peer->getComponent().isCurrentlyBlockedByAnotherModalComponent()\n        && isParentWindowOf (configure.window, peerHandle))")

    # The walks whose answer is always needed (whose is the focused window, which top-level holds
    # a window) end at a window that is gone.
    set(trap "${CMAKE_CURRENT_LIST_DIR}/mends/juce_linux_GoneWindowTrap.h")
    marrowick_mend_text(window_system_text
        "::Window XWindowSystem::findTopLevelWindowOf (::Window w) const"
        "#include \"${trap}\"\n\n::Window XWindowSystem::findTopLevelWindowOf (::Window w) const")
    marrowick_mend_text(window_system_text
        "X11Symbols::getInstance()->xQueryTree (display, w, &root, &parent, &windowList, &windowListSize)"
        "GoneWindowTrap::queryTree (display, w, &root, &parent, &windowList, &windowListSize)")
    marrowick_mend_text(window_system_text
        "X11Symbols::getInstance()->xQueryTree (display, possibleChild, &root, &parent, &windowList, &windowListSize)"
        "GoneWindowTrap::queryTree (display, possibleChild, &root, &parent, &windowList, &windowListSize)")

    marrowick_write_if_changed("${mended_module}/${window_system}" "${window_system_text}")

    file(READ "${MARROWICK_INSTALLED_GUI_BASICS_SOURCE}" unity)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${juce_modules}/juce_gui_basics/\\1\"" unity "${unity}")
    set(window_system_include "#include \"${juce_modules}/juce_gui_basics/${window_system}\"")
    string(FIND "${unity}" "${window_system_include}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "${MARROWICK_INSTALLED_GUI_BASICS_SOURCE} no longer includes ${window_system}.")
    endif()

    string(REPLACE "${window_system_include}" "#include \"${mended_module}/${window_system}\"" unity "${unity}")
    marrowick_write_if_changed("${MARROWICK_MENDED_GUI_BASICS_SOURCE}" "${unity}")

    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${installed_window_system}" "${MARROWICK_INSTALLED_GUI_BASICS_SOURCE}")
endif()

# Makes `target`, which links the framework's juce_gui_basics module, compile the mended unity
# source in place of the installed one.
function(marrowick_use_mended_gui_basics target)
    if(NOT MARROWICK_JUCE_DIR)
        set_source_files_properties("${MARROWICK_INSTALLED_GUI_BASICS_SOURCE}" PROPERTIES HEADER_FILE_ONLY TRUE)
        target_sources(${target} PRIVATE "${MARROWICK_MENDED_GUI_BASICS_SOURCE}")
    endif()
endfunction()
