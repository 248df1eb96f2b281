#!/usr/bin/env bash
# Builds the test suite and runs all of it inside a private X server with a window manager
# (hosted plug-in editors need both), with HOME pointing at a fresh temporary folder.
# Arguments go to CMake, e.g. -DMARROWICK_SANITIZE=ON for AddressSanitizer and
# UndefinedBehaviorSanitizer, or -DMARROWICK_SANITIZE=thread for ThreadSanitizer.
# MARROWICK_TEST_FILTER runs only the tests whose names match it (ctest -R), and
# MARROWICK_TEST_JOBS sets how many run at once (default: one per core).
# MARROWICK_TEST_PLATFORM=windows cross-builds for Windows instead (in build/windows unless
# MARROWICK_TEST_BUILD_DIR says otherwise) and runs each test program under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache (used when installed) then hits for a clone in any other folder too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
platform="${MARROWICK_TEST_PLATFORM:-linux}"

if [ "$platform" = windows ]; then
    build="${MARROWICK_TEST_BUILD_DIR:-$root/build/windows}"
    "$root/tools/install-windows-dependencies.sh"
    set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" "$@"
else
    build="${MARROWICK_TEST_BUILD_DIR:-$root/build/tests}"
    "$root/tools/install-dependencies.sh" --tests
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMARROWICK_BUILD_TESTS=ON -DMARROWICK_WARNINGS_AS_ERRORS=ON "$@"
jobs="${MARROWICK_TEST_JOBS:-$(nproc)}"
cmake --build "$build" --parallel "$jobs"
# As the kernel names a running program: absolute, links resolved.
build=$(cd "$build" && pwd -P)

scratch=$(mktemp -d)
pids=()
# Last started, first ended: the window manager's keeper goes before the X server, which would
# otherwise end twm under it and have it started again, racing the keeper's own end.
cleanup()
{
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

display=""
for number in $(seq 90 120); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    # -noreset: a server that resets whenever its last client leaves also forgets the atoms the
    # window manager made, which later windows are looked up by.
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X${number}" ] && break
        sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X${number}" ]; then
        display=":$number"
        break
    fi
done
[ -n "$display" ] || { echo "could not start an X server" >&2; exit 1; }

export DISPLAY="$display"
export HOME="$scratch/home"
# Sanitizer builds: the framework's singletons outlive main() on purpose, so leak reports
# would only list them; undefined behaviour fails the test it happens in, as it would go
# unseen in the output of a passing test.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# A data race fails the test it happens in; races inside code that is not ours are listed,
# with the reason, in the suppressions file.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}"
mkdir -p "$HOME"
# Out of the box twm lets the user place each new window, grabbing the server until a click
# that never comes; tests need windows placed at once and a server that is never grabbed.
printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\n' >"$scratch/twmrc"
# twm now and then crashes on a visibility event for a window that has just gone away, which
# parallel window tests make often. A dead window manager fails every later window test, so it
# is started again at once and its exits are recorded.
keep_window_manager()
{
    local child status
    trap 'kill "$child" 2>/dev/null; exit 0' TERM
    while true; do
        LC_ALL=C twm -f "$scratch/twmrc" >>"$scratch/twm.log" 2>&1 &
        child=$!
        wait "$child" && status=0 || status=$?
        echo "twm exited with status $status at $(date +%T); started again" >>"$scratch/twm-exits.log"
        sleep 0.2
    done
}
keep_window_manager &
pids+=($!)
# Without an XSETTINGS manager the framework asks gsettings for the theme and the display's
# scale, through fork() of the threaded test runner; a child that hangs before its exec (most
# often under the sanitizers) outlives the run. These are the values gsettings gives here.
printf 'Net/ThemeName "Adwaita"\nGdk/WindowScalingFactor 1\n' >"$scratch/xsettingsd.conf"
xsettingsd -c "$scratch/xsettingsd.conf" >"$scratch/xsettingsd.log" 2>&1 &
pids+=($!)
sleep 1
[ ! -s "$scratch/twm-exits.log" ] || { echo "the window manager did not start:" >&2; cat "$scratch/twm.log" >&2; exit 1; }

cd "$build"
status=0
filter=()
[ -z "${MARROWICK_TEST_FILTER:-}" ] || filter=(-R "$MARROWICK_TEST_FILTER")
ctest --parallel "$jobs" --output-on-failure "${filter[@]}" || status=$?

# Under Wine a whole test program is one CTest entry: what its own runner counted is in the log.
if [ "$platform" = windows ]; then
    grep -h -E '^\[(==========|  PASSED  |  SKIPPED |  FAILED  )\] [0-9]+ tests?[ ,.]' Testing/Temporary/LastTest.log || true
fi

# Tests that were running when the window manager crashed failed for want of it: say so and run
# the failed ones once more. Failures that come back are real.
if [ -s "$scratch/twm-exits.log" ]; then
    echo "The window manager crashed during the run and was started again:" >&2
    cat "$scratch/twm-exits.log" >&2
    if [ "$status" -ne 0 ]; then
        echo "Running the failed tests once more:" >&2
        status=0
        ctest --rerun-failed --output-on-failure || status=$?
    fi
fi

# Nothing the tests started may outlive them: a helper, a test child or a test runner left
# running from this build folder would go on burning the machine for every later run. Each is
# listed, killed, and fails the run. Processes that have died and wait to be reaped are gone.
leftovers()
{
    local proc pid exe state
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        exe=$(readlink "$proc/exe" 2>/dev/null) || continue
        case "$exe" in "$build"/*) ;; *) continue ;; esac
        state=$(sed 's/.*) //' "$proc/stat" 2>/dev/null | cut -d ' ' -f 1) || continue
        [ "$state" = Z ] || [ "$state" = X ] || echo "$pid"
    done
}
left=$(leftovers)
if [ -n "$left" ]; then
    echo "Processes of this build were left running after the tests:" >&2
    for pid in $left; do
        ps -o pid=,ppid=,pgid=,etime=,args= -p "$pid" >&2 || true
        kill -9 "$pid" 2>/dev/null || true
    done
    status=1
fi
exit "$status"
