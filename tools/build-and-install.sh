#!/usr/bin/env bash
# Sets up this machine, builds both plug-ins in Release and installs them into the per-user
# VST3 folder (~/.vst3 on Linux), where hosts find them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/tools/install-dependencies.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARROWICK_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
cmake --install "$build" --component plugins
