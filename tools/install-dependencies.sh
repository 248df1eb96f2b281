#!/usr/bin/env bash
# Installs the Debian packages that building Marrowick needs, if any is missing; with --tests,
# also what its test suite, fuzzer and DAW test need.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source          # JUCE 7 with its bundled VST3 SDK, and the libraries it links
)

if [ "${1:-}" = "--tests" ]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        clang-14 libclang-rt-14-dev  # the state-chunk fuzzer (libFuzzer)
        xvfb twm xauth               # hosted plug-in editors need an X server with a window manager,
        xfonts-base xfonts-75dpi     # and twm quits at once without its fonts
        xsettingsd                   # and one that says the theme and scale, which the framework would fork for
        fonts-dejavu-core            # the window's faces, the fixed-width one for a crash's frames among them
        libxtst-dev                  # tests click and type in a window through the X test extension
        libxres-dev                  # and tell which process owns a window
        libpango1.0-dev              # a test plug-in links a GObject-based system library
        ardour                       # a real DAW for the end-to-end session test
    )
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
