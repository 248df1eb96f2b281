#!/usr/bin/env bash
# Installs the Debian packages that building and testing Marrowick needs, if any is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    juce-modules-source          # JUCE 7 with its bundled VST3 SDK, and the libraries it links
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev  # the state-chunk fuzzer (libFuzzer)
    xvfb twm xauth               # hosted plug-in editors need an X server with a window manager,
    xfonts-base xfonts-75dpi     # and twm quits at once without its fonts
    x11-apps                     # xwd reads the screen for the window gallery
)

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
