#!/usr/bin/env bash
# Counts, under callgrind, the instructions a 64-sample block costs through each build's audio
# path against the target alone and against a minimal wrapper (benchmarks/BlockInstructions.cpp),
# and prints what each adds per block. Instructions, not time: the same figure on a busy machine.
# Usage: benchmarks/block-instructions.sh BUILD_FOLDER   (a Release build gives figures to quote)
# Figures on the development machine (Release, GCC 12, December 2026): target alone 2412
# (effect) and 16126 (synth) instructions per block; the minimal wrapper adds 60; Marrowick
# Audio adds 281 and Marrowick Instrument 511 since the audio path has an owner of its own
# (290 and 519 before).
set -euo pipefail
build="${1:?the build folder, e.g. build/release}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"

for variant in audio instrument; do
    program="$build/marrowick_${variant}_block_instructions"
    [ -x "$program" ] || { echo "no $program: build the benchmarks first" >&2; exit 1; }
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$scratch/$variant.%p" "$program" >/dev/null 2>"$scratch/$variant.log"

    declare -A total=()
    for dump in "$scratch/$variant".*; do
        case "$dump" in *.log) continue ;; esac
        name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
        count=$(sed -n 's/^totals: //p;s/^summary: //p' "$dump" | head -n 1)
        [ -n "$name" ] && [ -n "$count" ] && total[$name]=$count
    done

    blocks=1000
    target=$(( ${total[target]} / blocks )); wrapper=$(( ${total[wrapper]} / blocks )); marrowick=$(( ${total[marrowick]} / blocks ))
    awk -v v="$variant" -v t="$target" -v w="$wrapper" -v m="$marrowick" 'BEGIN {
        printf "%s build, instructions per 64-sample block: target alone %d, minimal wrapper adds %d, Marrowick adds %d (%.2f of the wrapper)\n",
               v, t, w - t, m - t, (m - t) / (w - t) }'
    unset total
done
