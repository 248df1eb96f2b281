#!/usr/bin/env bash
# Marrowick in a real DAW: Ardour 7 run headless through ardour7-lua (see README.md here).
#
#   tests/daw/ardour-session-test.sh [BUNDLE_FOLDER [BUILD...]]
#
# BUNDLE_FOLDER (default build/tests/bundles/VST3) holds the bundles as the build made them;
# they are copied, never changed. BUILD is audio (Marrowick Audio with TestEffect) or
# instrument (Marrowick Instrument with TestInstrument); without one, both run. Each build
# runs twice: with the target in Ardour's process, and with ISOLATE on and a build of the
# target that crashes while it plays. Everything
# runs with HOME and XDG_* in a temporary folder, which is removed afterwards unless
# MARROWICK_DAW_KEEP=1. Exit status 0 only when every check held, 2 when something needed
# is missing.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bundles=$(realpath "${1:-$here/../../build/tests/bundles/VST3}")
builds=("${@:2}")
((${#builds[@]})) || builds=(audio instrument)
ardour_lib=${ARDOUR_LIB:-/usr/lib/ardour7}
run_timeout=${MARROWICK_DAW_TIMEOUT:-300}

# What each build runs: Marrowick's bundle, the test plug-in it hosts, Marrowick's settings
# file, the target (its level: a Gain parameter defaulting to 0.25, so -12.04 dBFS) and the
# decoy that the settings file names when the session is reopened (0.125, so -18.06 dBFS:
# the saved state was ignored).
declare -A marrowick test_plugin settings_file target_config decoy_config
marrowick[audio]="Marrowick Audio"
test_plugin[audio]=TestEffect
settings_file[audio]="settings-audio.xml"
# Outputs the value of its Gain parameter in place of the DC input.
target_config[audio]='<testtarget audio="parameter" levelParameter="gain"><parameter id="gain" name="Gain" default="0.25"/></testtarget>'
decoy_config[audio]='<testtarget audio="dc" dcLevel="0.125"/>'
marrowick[instrument]="Marrowick Instrument"
test_plugin[instrument]=TestInstrument
settings_file[instrument]="settings-instrument.xml"
# Outputs the value of its Gain parameter while a note is held, silence otherwise.
target_config[instrument]='<testtarget audio="notes" levelParameter="gain"><parameter id="gain" name="Gain" default="0.25"/></testtarget>'
decoy_config[instrument]='<testtarget audio="notes" dcLevel="0.125"/>'

for build in "${builds[@]}"; do
    [[ -v "marrowick[$build]" ]] || { echo "daw: unknown build '$build' (audio or instrument)" >&2; exit 1; }
    for needed in "$bundles/${marrowick[$build]}.vst3" "$bundles/${test_plugin[$build]}.vst3"; do
        [[ -d $needed ]] || { echo "daw: missing bundle $needed" >&2; exit 2; }
    done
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

passed=0 failed=0

# A private HOME, XDG_* and VST3_PATH under $work/BUILD, so that the builds share nothing.
make_home() { # build
    local root=$work/$1
    export HOME=$root/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
    export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$root/runtime
    export VST3_PATH=$root/vst3
    unset LV2_PATH LADSPA_PATH VST_PATH LXVST_PATH
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$VST3_PATH" \
        "$root/targets" "$root/session"
    install -d -m 700 "$XDG_RUNTIME_DIR"
}

# A copied test plug-in: the binary must carry the bundle's name, and testtarget.xml says
# what it does.
copy_test_plugin() { # home name config
    local built=${test_plugin[${1%%-*}]} bundle=$work/$1/targets/$2.vst3
    cp -R "$bundles/$built.vst3" "$bundle"
    mv "$bundle/Contents/x86_64-linux/$built.so" "$bundle/Contents/x86_64-linux/$2.so"
    mkdir -p "$bundle/Contents/Resources"
    printf '%s\n' "$3" >"$bundle/Contents/Resources/testtarget.xml"
}

# ardour7-lua never scans: Ardour only creates plug-ins its scanner has put in the cache. It
# takes a cache entry only if it is newer than the binary, to the second: a scan in the second
# of the copy would leave the plug-in unknown, hence the backdated copy.
install_marrowick() { # home build
    local name=${marrowick[$2]}
    cp -R "$bundles/$name.vst3" "$VST3_PATH/"
    touch -d '10 seconds ago' "$VST3_PATH/$name.vst3/Contents/x86_64-linux/$name.so"
    echo "daw: $1: scanning $VST3_PATH/$name.vst3"
    if ! LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        "$ardour_lib/ardour-vst3-scanner" -f "$VST3_PATH/$name.vst3" >"$work/$1/scan.log" 2>&1; then
        echo "daw: $1: the VST3 scanner failed:"
        sed 's/^/    /' "$work/$1/scan.log"
        return 1
    fi
}

run_lua() { # home build mode settings
    local root=$work/$1 log=$work/$1/ardour-$3.log status
    echo "daw: $1: ardour7-lua $3"
    (cd "$root" && timeout -k 10 "$run_timeout" ardour7-lua "$here/ardour-session.lua" "$2" "$3" \
        "$root/session/marrowick" "$root/targets/LevelTarget.vst3" "$root/targets/DecoyTarget.vst3" "$4") \
        >"$log" 2>&1
    status=$?
    # Ardour's and the framework's own chatter stays in the log; our lines are shown.
    grep -E '^(ok - |FAIL - |session |target |Ardour |the settings|ardour7-lua |Error)' "$log"
    passed=$((passed + $(grep -c '^ok - ' "$log")))
    failed=$((failed + $(grep -c '^FAIL - ' "$log")))
    if ((status != 0)); then
        ((status == 124 || status == 137)) && echo "daw: $1: ardour7-lua $3 did not finish within $run_timeout s"
        echo "daw: $1: ardour7-lua $3 exited with status $status; the last lines of its log:"
        tail -n 20 "$log" | sed 's/^/    /'
        failed=$((failed + 1))
    fi
}

# One flow of a build in a home of its own: `create` (the target in Ardour's process) or
# `crash` (ISOLATE on, and a build that crashes while it plays), then `reopen`.
run_flow() { # build flow
    local started=$SECONDS settings isolate=""
    make_home "$1-$2"
    copy_test_plugin "$1-$2" LevelTarget "${target_config[$1]}"
    copy_test_plugin "$1-$2" DecoyTarget "${decoy_config[$1]}"

    # A fresh instance with no saved state opens the target remembered here, and takes its
    # ISOLATE setting from here too.
    [[ $2 == crash ]] && isolate=' isolate="1"'
    settings="$HOME/.config/Application Support/Quarn Ostrel/Marrowick/${settings_file[$1]}"
    mkdir -p "$(dirname "$settings")"
    printf '<MarrowickSettings target="%s"%s/>\n' "$work/$1-$2/targets/LevelTarget.vst3" "$isolate" >"$settings"

    if ! install_marrowick "$1-$2" "$1"; then
        failed=$((failed + 1))
        return
    fi
    run_lua "$1-$2" "$1" "$2" "$settings"
    run_lua "$1-$2" "$1" reopen "$settings"
    echo "daw: $1 $2: took $((SECONDS - started)) s"
}

run_build() { # build
    run_flow "$1" create
    run_flow "$1" crash
}

for build in "${builds[@]}"; do
    run_build "$build"
done

echo "daw: $passed passed, $failed failed"
((failed == 0))
