# Cross-builds Marrowick for Windows x64 on Debian with MinGW-w64, GCC's posix-threads flavour
# (the win32 flavour has no std::thread). Used as
#
#   tools/install-windows-dependencies.sh
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# The libraries the framework links that Debian does not cross-build (libpng, libjpeg-turbo,
# GoogleTest) come from the folder that script fills, stamped with a hash of the script.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MARROWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER "${MARROWICK_MINGW_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${MARROWICK_MINGW_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER "${MARROWICK_MINGW_TRIPLE}-windres")

get_filename_component(MARROWICK_TOOLCHAIN_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

if(NOT MARROWICK_WINDOWS_DEPENDENCIES)
    if(DEFINED ENV{MARROWICK_WINDOWS_DEPS_CACHE})
        set(MARROWICK_WINDOWS_DEPENDENCIES "$ENV{MARROWICK_WINDOWS_DEPS_CACHE}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(MARROWICK_WINDOWS_DEPENDENCIES "$ENV{XDG_CACHE_HOME}/marrowick-windows-deps")
    else()
        set(MARROWICK_WINDOWS_DEPENDENCIES "$ENV{HOME}/.cache/marrowick-windows-deps")
    endif()

    # Built by another version of the script, the libraries may not be what this tree needs.
    file(SHA256 "${MARROWICK_TOOLCHAIN_SOURCE_DIR}/tools/install-windows-dependencies.sh" script_hash)
    string(SUBSTRING "${script_hash}" 0 16 script_hash)
    set(stamp "")

    if(EXISTS "${MARROWICK_WINDOWS_DEPENDENCIES}/.stamp")
        file(STRINGS "${MARROWICK_WINDOWS_DEPENDENCIES}/.stamp" stamp LIMIT_COUNT 1)
    endif()

    if(NOT stamp STREQUAL script_hash)
        message(FATAL_ERROR "The cross-built libraries in ${MARROWICK_WINDOWS_DEPENDENCIES} are missing or "
                            "were built by another version of tools/install-windows-dependencies.sh: run it first.")
    endif()
endif()

# The compiler checks' projects read this file again: they get the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARROWICK_WINDOWS_DEPENDENCIES)

set(CMAKE_FIND_ROOT_PATH "/usr/${MARROWICK_MINGW_TRIPLE}" "${MARROWICK_WINDOWS_DEPENDENCIES}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's framework package is found outside the Windows root: its config points at the native
# juceaide, which the build runs on this machine. zlib links statically, like the runtime below.
if(NOT JUCE_DIR)
    set(JUCE_DIR "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Debian's JUCE 7 package config")
endif()

set(ZLIB_USE_STATIC_LIBS ON CACHE BOOL "Link the cross-built zlib statically")

# GCC's runtime, the C++ library and winpthreads linked in: a plug-in DLL or a test program needs
# nothing beside it but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (gtest_discover_tests, CTest) run under Wine, each in a private Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${MARROWICK_TOOLCHAIN_SOURCE_DIR}/tools/wine-run.sh")
