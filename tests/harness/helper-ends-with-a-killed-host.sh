#!/usr/bin/env bash
# A DAW killed outright (SIGKILL: no destructor runs, nothing is cleaned up) takes Marrowick's
# helper process with it, leaving at most a zombie for whoever reaps the orphans.
#   helper-ends-with-a-killed-host.sh HARNESS MARROWICK_BUNDLE TARGET_BUNDLE
set -euo pipefail
harness=$1 marrowick=$2 target=$3
log=$(mktemp)
"$harness" watch "$target" --isolate --for 60 --marrowick "$marrowick" >"$log" 2>&1 &
host=$!
trap 'kill -9 "$host" 2>/dev/null || true; rm -f "$log"' EXIT

helper=
for _ in $(seq 200); do
    helper=$(sed -n 's/.*running: .*, in helper process \([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
    [ -n "$helper" ] && break
    sleep 0.1
done

if [ -z "$helper" ]; then
    echo "the target never ran in a helper:"
    cat "$log"
    exit 1
fi

kill -9 "$host"
wait "$host" 2>/dev/null || true

for _ in $(seq 50); do
    state=$(cut -d ' ' -f 3 "/proc/$helper/stat" 2>/dev/null || echo gone)

    if [ "$state" = gone ] || [ "$state" = Z ]; then
        echo "helper $helper ended with its killed host"
        exit 0
    fi

    sleep 0.1
done

echo "helper $helper outlived its killed host"
kill -9 "$helper"
exit 1
