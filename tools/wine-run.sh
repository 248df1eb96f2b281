#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGUMENTS...]: runs a Windows program of the cross build under Wine
# and exits with its exit code. The toolchain (cmake/toolchains/mingw-w64-x86_64.cmake) makes it
# CMake's emulator, so CTest and gtest_discover_tests run the test programs through it.
#
# Each run has a Wine prefix of its own, deleted afterwards: the program's data folder
# (%APPDATA%) lies inside it, never in the user's, and its folders that Wine would link to the
# user's home are plain folders. The prefix is a copy of a template made once per Wine version
# and version of this script (its code hard-linked, the rest copied), since making one takes
# Wine about 10 s. Wine's crash debugger is off: a program that crashes, a death test's
# child say, ends at once instead of waiting minutes for a debugger. The run ends when the
# prefix's wineserver has ended, so nothing of it is left running.
#
# Windows come up on $DISPLAY (tools/run-tests.sh starts an X server with a window manager).
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi

export WINEARCH=win64
# Of Wine's own messages only what the program sends the debugger (OutputDebugString, where the
# framework's DBG, its assertions and its leak detector write on Windows): on stderr, as on Linux.
export WINEDEBUG="${WINEDEBUG:--all,warn+debugstr,warn+seh}"
# Debian's Wine ships neither Mono nor Gecko: without this, a new prefix asks to download them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset WINESERVER WINELOADER

script_hash=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '-')
templates="${TMPDIR:-/tmp}/marrowick-wine-$(id -u)"
template="$templates/$wine_version-$script_hash"

make_template()
{
    local partial="$template.partial.$$"
    rm -rf "$partial"
    WINEPREFIX="$partial" wineboot --init >/dev/null 2>&1
    WINEPREFIX="$partial" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
    WINEPREFIX="$partial" wineserver -w

    local link
    for link in "$partial"/drive_c/users/*/*; do
        if [ -L "$link" ]; then
            rm "$link"
            mkdir "$link"
        fi
    done

    mv "$partial" "$template"
}

mkdir -p "$templates"
(
    flock 9
    [ -d "$template" ] || make_template
    # Templates of other Wine versions or of an older script are of no more use.
    for old in "$templates"/*; do
        [ "$old" = "$template" ] || [ "$old" = "$templates/lock" ] || rm -rf "$old"
    done
) 9>"$templates/lock"

scratch=$(mktemp -d)
prefix="$scratch/prefix"
cleanup()
{
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# The template is shared by parallel runs. Its code (DLLs, programs, drivers) is only ever read,
# so it is linked; anything else Wine may rewrite in place (the registry, settings, tables) is
# copied.
cp -al "$template" "$prefix"
find "$prefix" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
    -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.ax' -o -iname '*.tlb' \) \
    -exec sh -c 'for file; do cp -p "$file" "$file.own" && mv -f "$file.own" "$file"; done' sh {} +

export WINEPREFIX="$prefix"
# Ends as soon as its last process has, rather than 3 s later.
wineserver -p0

# Wine reports each debug string twice, and exceptions its own services raise besides: only the
# program's strings are passed on, one per line, as the program wrote them.
to_plain_debug_strings()
{
    sed -u -e '/:warn:seh:dispatch_exception /d' \
           -e 's/^[0-9a-f]*:warn:[a-z]*:OutputDebugStringA "\(.*\)"$/\1/' -e 's/\\n$//'
}

set +e
{ wine "$@" 2>&1 1>&3 3>&- | to_plain_debug_strings >&2; } 3>&1
status=${PIPESTATUS[0]}
set -e
wineserver -w
exit "$status"
