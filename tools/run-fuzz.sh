#!/usr/bin/env bash
# Builds the state-chunk fuzzer with clang and runs it for a bounded time: the number of
# seconds given (default 60), starting from the seed chunks in tests/fuzz/corpus. The random
# seed is fixed (MARROWICK_FUZZ_SEED, default 1) so that a CI failure can be replayed; give
# another to explore further.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MARROWICK_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${1:-60}"

"$root/tools/install-dependencies.sh" --tests
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DMARROWICK_BUILD_TESTS=OFF -DMARROWICK_FUZZ=ON
cmake --build "$build" --target marrowick_state_fuzzer --parallel "$(nproc)"

# The fuzzer's own corpus grows in a scratch folder; the seeds stay as they are. Its data
# directory lives beside it, and HOME is a scratch folder too, so nothing touches the user's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$scratch/home"
cp "$root/tests/fuzz/corpus/"* "$scratch/corpus/"
cd "$scratch"
HOME="$scratch/home" ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$build/marrowick_state_fuzzer" -max_total_time="$seconds" -seed="${MARROWICK_FUZZ_SEED:-1}" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    "$scratch/corpus"
