#!/usr/bin/env bash
# Marrowick Audio in a real DAW: Ardour 7 run headless through ardour7-lua (see README.md here).
#
#   tests/daw/ardour-session-test.sh [BUNDLE_FOLDER]     default: build/tests/bundles/VST3
#
# BUNDLE_FOLDER holds "Marrowick Audio.vst3" and TestEffect.vst3 as the build made them; they
# are copied, never changed. Everything runs with HOME and XDG_* in a temporary folder, which
# is removed afterwards unless MARROWICK_DAW_KEEP=1. Exit status 0 only when every check held.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bundles=$(realpath "${1:-$here/../../build/tests/bundles/VST3}")
ardour_lib=${ARDOUR_LIB:-/usr/lib/ardour7}
run_timeout=${MARROWICK_DAW_TIMEOUT:-300}

for needed in "$bundles/Marrowick Audio.vst3" "$bundles/TestEffect.vst3"; do
    [[ -d $needed ]] || { echo "daw: missing bundle $needed" >&2; exit 2; }
done
for needed in ardour7-lua "$ardour_lib/ardour-vst3-scanner"; do
    command -v "$needed" >/dev/null || { echo "daw: $needed not found (apt-get install ardour)" >&2; exit 2; }
done

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/marrowick-daw.XXXXXX")")
if [[ ${MARROWICK_DAW_KEEP:-0} == 1 ]]; then
    echo "daw: keeping $work"
else
    trap 'rm -rf "$work"' EXIT
fi

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime
export VST3_PATH=$work/vst3
unset LV2_PATH LADSPA_PATH VST_PATH LXVST_PATH
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$VST3_PATH" \
    "$work/targets" "$work/session"
install -d -m 700 "$XDG_RUNTIME_DIR"

# A copied test plug-in: the binary must carry the bundle's name, and testtarget.xml says
# what it does.
test_plugin() { # name config
    local bundle=$work/targets/$1.vst3
    cp -R "$bundles/TestEffect.vst3" "$bundle"
    mv "$bundle/Contents/x86_64-linux/TestEffect.so" "$bundle/Contents/x86_64-linux/$1.so"
    mkdir -p "$bundle/Contents/Resources"
    printf '%s\n' "$2" >"$bundle/Contents/Resources/testtarget.xml"
}

cp -R "$bundles/Marrowick Audio.vst3" "$VST3_PATH/"
# Ardour takes a cache entry only if it is newer than the binary, to the second: a scan in the
# second of the copy would leave the plug-in unknown.
touch -d '10 seconds ago' "$VST3_PATH/Marrowick Audio.vst3/Contents/x86_64-linux/Marrowick Audio.so"
# Outputs the value of its Gain parameter: the meter shows -12.04 dBFS at the default.
test_plugin LevelTarget '<testtarget audio="parameter" levelParameter="gain"><parameter id="gain" name="Gain" default="0.25"/></testtarget>'
# What the settings file names when the session is reopened: -18.06 dBFS means the saved state was ignored.
test_plugin DecoyTarget '<testtarget audio="dc" dcLevel="0.125"/>'

# A fresh instance with no saved state opens the target remembered here.
settings="$HOME/.config/Application Support/Quarn Ostrel/Marrowick/settings-audio.xml"
mkdir -p "$(dirname "$settings")"
printf '<MarrowickSettings target="%s"/>\n' "$work/targets/LevelTarget.vst3" >"$settings"

# ardour7-lua never scans: Ardour only creates plug-ins its scanner has put in the cache.
echo "daw: scanning $VST3_PATH/Marrowick Audio.vst3"
if ! LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    "$ardour_lib/ardour-vst3-scanner" -f "$VST3_PATH/Marrowick Audio.vst3" >"$work/scan.log" 2>&1; then
    echo "daw: the VST3 scanner failed:"
    sed 's/^/    /' "$work/scan.log"
    exit 1
fi

passed=0 failed=0
run_lua() { # mode
    local log=$work/ardour-$1.log status
    echo "daw: ardour7-lua $1"
    (cd "$work" && timeout -k 10 "$run_timeout" ardour7-lua "$here/ardour-session.lua" "$1" \
        "$work/session/marrowick" "$work/targets/LevelTarget.vst3" "$work/targets/DecoyTarget.vst3" "$settings") \
        >"$log" 2>&1
    status=$?
    # Ardour's and the framework's own chatter stays in the log; our lines are shown.
    grep -E '^(ok - |FAIL - |session |target |Ardour |the settings|ardour7-lua |Error)' "$log"
    passed=$((passed + $(grep -c '^ok - ' "$log")))
    failed=$((failed + $(grep -c '^FAIL - ' "$log")))
    if ((status != 0)); then
        ((status == 124 || status == 137)) && echo "daw: ardour7-lua $1 did not finish within $run_timeout s"
        echo "daw: ardour7-lua $1 exited with status $status; the last lines of its log:"
        tail -n 20 "$log" | sed 's/^/    /'
        failed=$((failed + 1))
    fi
}

run_lua create
run_lua reopen

echo "daw: $passed passed, $failed failed"
((failed == 0))
