#!/usr/bin/env bash
# Sets up this machine, builds both plug-ins in Release and installs them into the per-user
# VST3 folder (~/.vst3 on Linux), where hosts find them, with marrowick-harness in ~/.local/bin.
# It ends by running the harness's demo: Marrowick hosting a demo target, through a rebuild.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache (used when installed) then hits for a clone in any other folder too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
build="$root/build/release"

"$root/tools/install-dependencies.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARROWICK_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
cmake --install "$build" --component plugins
cmake --install "$build" --component harness

harness="$(cmake -L -N "$build" | sed -n 's/^MARROWICK_HARNESS_INSTALL_DIR:PATH=//p')/bin/marrowick-harness"
echo
echo "Installed. The demo: Marrowick Audio hosting a demo target while it is rebuilt."
"$harness" demo
