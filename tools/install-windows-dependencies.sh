#!/usr/bin/env bash
# Installs what the Windows cross build and its test runs under Wine need: Debian's MinGW-w64,
# Wine and an X server with a window manager; then cross-builds, once, the libraries the
# framework links that Debian does not ship for MinGW: libpng and libjpeg-turbo from Debian's own
# source packages, GoogleTest from /usr/src/googletest. They go into $MARROWICK_WINDOWS_DEPS_CACHE,
# or else ~/.cache/marrowick-windows-deps (XDG_CACHE_HOME where set), stamped with a hash of this
# script: a second run finds them and returns at once, and a change here builds them anew (in
# the same folder, so that a build folder's cached paths stay right). The toolchain
# (cmake/toolchains/mingw-w64-x86_64.cmake) refuses a folder whose stamp is not this script's.
# It prints the folder on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/tools/install-windows-dependencies.sh"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs="${MARROWICK_BUILD_JOBS:-4}"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(
    cmake ccache dpkg-dev
    juce-modules-source                           # the framework, and the native juceaide its build runs
    googletest                                    # GoogleTest's sources, built here for Windows
    g++-mingw-w64-x86-64-posix                    # GCC 12 for Windows x64, with std::thread
    mingw-w64-x86-64-dev libz-mingw-w64-dev       # the Windows headers and import libraries, zlib
    wine wine64                                   # runs the test programs; no wine32 is needed
    xvfb twm xauth xfonts-base                    # windows of the test programs, as on Linux
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

hash=$(sha256sum "$script" | cut -c1-16)
prefix="${MARROWICK_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marrowick-windows-deps}"

if [ "$(cat "$prefix/.stamp" 2>/dev/null)" = "$hash" ]; then
    echo "$prefix"
    exit 0
fi

# apt-get source needs the source lists beside the binary ones. Each Debian source in deb822
# form gets a twin of type deb-src, one-line sources a deb-src line each.
add_source_lists()
{
    local listed=/etc/apt/sources.list.d/marrowick-deb-src.sources
    local file
    : | $sudo tee "$listed" >/dev/null
    for file in /etc/apt/sources.list.d/*.sources; do
        [ "$file" != "$listed" ] || continue
        grep -q '^Types:.*\bdeb\b' "$file" || continue
        grep -qi 'debian' "$file" || continue
        { sed -e 's/^Types:.*/Types: deb-src/' "$file"; echo; } | $sudo tee -a "$listed" >/dev/null
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n -e 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list \
            | $sudo tee /etc/apt/sources.list.d/marrowick-deb-src.list >/dev/null
    fi
    $sudo apt-get update -qq
}

if [ -z "$(apt-cache showsrc libpng1.6 2>/dev/null)" ]; then
    echo "Adding deb-src lists for apt-get source"
    add_source_lists
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
staging="$prefix.partial"
rm -rf "$staging"
mkdir -p "$staging"

cross_build()
{
    local source="$1"
    shift
    cmake -S "$source" -B "$source/build-windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DMARROWICK_WINDOWS_DEPENDENCIES="$staging" -DCMAKE_INSTALL_PREFIX="$staging" \
        -DCMAKE_BUILD_TYPE=Release "$@" >"$source.configure.log" 2>&1 \
        || { cat "$source.configure.log" >&2; return 1; }
    cmake --build "$source/build-windows" --parallel "$jobs" >"$source.build.log" 2>&1 \
        || { tail -50 "$source.build.log" >&2; return 1; }
    cmake --install "$source/build-windows" >/dev/null
}

cd "$work"
echo "Fetching the sources of libpng1.6 and libjpeg-turbo"
apt-get source -qq libpng1.6 libjpeg-turbo >apt-source.log 2>&1 || { cat apt-source.log >&2; exit 1; }

echo "Cross-building zlib's users: libpng"
cross_build "$(ls -d libpng1.6-*/)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

echo "Cross-building libjpeg-turbo"
jpeg=$(ls -d libjpeg-turbo-*/)
cross_build "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
# The framework includes jpeglib.h with JPEG_INTERNALS, which needs jpegint.h, and inside a
# namespace of its own after windows.h: jconfig.h's boolean, left out when the RPC headers have
# declared one, must be declared there all the same.
cp "$jpeg/jpegint.h" "$staging/include/"
sed -i -e '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' "$staging/include/jconfig.h"
if grep -q '__RPCNDR_H__' "$staging/include/jconfig.h" || ! grep -q '^typedef unsigned char boolean;' "$staging/include/jconfig.h"; then
    echo "jconfig.h does not always declare boolean:" >&2
    cat "$staging/include/jconfig.h" >&2
    exit 1
fi

echo "Cross-building GoogleTest"
cp -r /usr/src/googletest googletest
cross_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

echo "$hash" >"$staging/.stamp"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "$prefix"
