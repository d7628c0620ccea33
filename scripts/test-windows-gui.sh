#!/usr/bin/env bash
# The Windows dialog end to end: Kelvane.exe (x64) under wine64 on an Xvfb
# desktop, with qv7730-sim as COM5, worked from outside by kelvane-driver.exe
# as a user would (typing, clicks, the open-file dialog, message boxes, the
# close box and Esc during a download, a mouse click and the Esc key during a
# download and during a version query, an image in a folder named in CJK
# characters, chosen and typed). Each scenario starts a new Kelvane.exe;
# one emulator serves them all. The only download that completes raises the
# device's version from 1.02 to 1.03, so it comes last and no scenario hangs on
# the outcome of another.
#
# The emulator runs paced (at the line's real rate) and logs every byte the
# host sends, so that the close scenarios can show that the updater stops
# sending when it is closed.
#
# Environment: WINE_RUN_TIMEOUT  seconds allowed to each program under wine (180)
# Logs: build/mingw-x64/wine-gui-logs/ (driver-<scenario>.log, received.log).
# Ends with 'windows-gui: N passed, N failed'; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
export WINE_RUN_TIMEOUT=${WINE_RUN_TIMEOUT:-180}
# shellcheck source=scripts/wine-gui.sh
source scripts/wine-gui.sh
kit_begin windows-gui "$WINE_GUI_LOGS"

kelvane=$root/build/mingw-x64/app/Kelvane.exe
driver=$root/build/mingw-x64/tests/gui/kelvane-driver.exe
work=$root/build/mingw-x64/gui-test
received=$KIT_LOGS/received.log
# Bytes one block takes on the line (index, data, checksum): what the port may
# still carry when the close comes, and again while the close line reaches us.
block_frame=259

kelvane_pid=

# Ends a Kelvane.exe that the driver left running (after a failed step), so
# that the next scenario cannot find its dialog, and a download it still runs
# cannot go on to change the device's version. A program under wine may take
# no notice of SIGTERM: SIGKILL follows.
stop_kelvane() {
    if [ -n "$kelvane_pid" ]; then
        kill -TERM "$kelvane_pid" 2>/dev/null
        ended_within "$kelvane_pid" 2 || kill -KILL "$kelvane_pid" 2>/dev/null
        wait "$kelvane_pid" 2>/dev/null
        kelvane_pid=
    fi
}

# The path wine's Z: drive gives a file of this machine.
windows_path() {
    echo "Z:${1//\//\\}"
}

received_count() {
    wc -l <"$received"
}

# Whether the program behind `pid` has ended within `seconds`.
ended_within() {
    local pid=$1 seconds=$2
    for _ in $(seq $((seconds * 20))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}

# Starts Kelvane.exe, runs the driver with the given arguments and counts the
# scenario. Sets start_count to the emulator's byte count before the scenario,
# close_count to the count when the driver reported the close (empty when it
# did not).
run_scenario() {
    local name=$1
    shift
    local log=$KIT_LOGS/driver-$name.log
    echo "== $name"
    start_count=$(received_count)
    # Straight from wine64, not through kit_wine_run: $! must be the program's
    # own pid (a backgrounded shell function's is a subshell's), for stop_kelvane.
    "$KIT_WINE" "$kelvane" >"$KIT_LOGS/kelvane-$name.log" 2>&1 &
    kelvane_pid=$!
    : >"$log"
    close_count=
    local line status=
    while IFS= read -r line; do
        line=${line%$'\r'}
        case $line in
            "driver exit "*) status=${line#driver exit } && continue ;;
            "driver: close: ok"*) close_count=$(received_count) ;;
        esac
        echo "$line" >>"$log"
        # Every position of the bar is in the log; the output shows the steps.
        [[ $line == "driver: progress: ok"* ]] || echo "    $line"
    done < <(kit_wine_run "$driver" "$@" 2>&1; echo "driver exit $?")
    local steps failed_steps
    steps=$(grep -c '^driver: ' "$log")
    failed_steps=$(grep -c '^driver: [^:]*: FAIL' "$log")
    if [ "$status" = 0 ] && [ "$failed_steps" -eq 0 ]; then
        kit_pass "$name: $steps steps"
        # The driver saw the process end; so must this machine.
        ended_within "$kelvane_pid" 5 || kit_fail "$name: Kelvane.exe still runs after the driver ended"
    else
        kit_fail "$name: driver exit ${status:-?}, $failed_steps of $steps steps failed (see $log)"
    fi
    stop_kelvane
}

# After a close mid-download at bar position `position`: the emulator had
# seen the blocks up to there (its log is live), the port carried at most what
# it held when the close came, and nothing reached the emulator once the
# process had ended.
check_no_bytes_after_close() {
    local name=$1 position=$2 at_end after
    if [ -z "$close_count" ]; then
        echo "  skip  $name: no close, so no bytes to count after it"
        return
    fi
    local before_close=$((close_count - start_count)) blocks_sent=$((position - 40))
    if ((before_close >= blocks_sent * block_frame)); then
        kit_pass "$name: $before_close bytes reached the emulator before the close ($blocks_sent blocks)"
    else
        kit_fail "$name: only $before_close bytes reached the emulator before the close, not the $blocks_sent blocks the bar showed"
    fi
    # The process has ended; the line may still carry one block already written.
    sleep 0.1
    at_end=$(received_count)
    sleep 2
    after=$(received_count)
    if ((at_end - close_count <= 2 * block_frame && after == at_end)); then
        kit_pass "$name: $((at_end - close_count)) bytes reached the emulator after the close, none after the end"
    else
        kit_fail "$name: $((at_end - close_count)) bytes after the close (at most $((2 * block_frame))), $((after - at_end)) more in the 2 s after the end"
    fi
}

kit_on_exit stop_kelvane

# --- builds ----------------------------------------------------------------

echo "== builds: qv7730-sim (native), Kelvane.exe and kelvane-driver.exe (mingw-x64)"
if cmake --preset native >/dev/null && cmake --build --preset native -j 2 --target qv7730-sim &&
    cmake --preset mingw-x64 >/dev/null &&
    cmake --build --preset mingw-x64 -j 2 --target Kelvane kelvane-driver \
        win32_window_system_guitests; then
    kit_pass "builds"
else
    kit_abort "builds"
fi

# --- the desktop and the device ------------------------------------------------

rm -rf "$work"
mkdir -p "$work"
rm -f "$KIT_LOGS"/driver-*.log "$KIT_LOGS"/kelvane-*.log
started=$SECONDS
if wine_gui_start --pace --log-received "$received"; then
    kit_pass "Xvfb on $DISPLAY, wine prefix, qv7730-sim on $KIT_SIM_PTY as $WINE_GUI_DEVICE_PORT ($((SECONDS - started)) s)"
else
    kit_abort "the desktop or the emulator did not start (see $KIT_LOGS)"
fi

image=$work/image.bin
kit_make_image "$image" 16 103
# The same image under a name whose extension the dialog refuses.
cp "$image" "$work/image.bIN"
big=$work/big.bin
kit_make_image "$big" 400 104
# The same image in a folder named in characters beyond the ANSI code page
# (1252 under wine in this locale): the dialog must open it chosen and typed.
beyond_ansi=$work/固件
mkdir -p "$beyond_ansi"
cp "$image" "$beyond_ansi/image.bin"

# --- the Win32 window system's own tests, on the same desktop ----------------------

echo "== the Win32 window system's tests"
kit_wine_gtests build/mingw-x64 '*_guitests.exe'
echo "windows-gui-units: $KIT_GTESTS_PASSED passed, $KIT_GTESTS_FAILED failed"
((KIT_GTESTS_PROGRAMS > 0)) || kit_fail "the Win32 window system's tests were not built"

# --- scenarios: the device reports 1.02 until the last one ----------------------

run_scenario close-box close "$(windows_path "$big")" 1.02 1.04 60 close-box
check_no_bytes_after_close close-box 60
run_scenario escape close "$(windows_path "$big")" 1.02 1.04 60 escape
check_no_bytes_after_close escape 60
# As a person does it: "Start" and the version button clicked with the mouse
# (which gives them the keyboard focus before they go off), then the Esc key,
# which reaches the dialog only through the window that has the focus.
run_scenario mouse-and-key close "$(windows_path "$big")" 1.02 1.04 60 mouse-and-key
check_no_bytes_after_close mouse-and-key 60
run_scenario version-key version-key 1.02
run_scenario refuse refuse "$(windows_path "$image")" 1.02 1.03
# Typed without its extension: the open-file dialog adds "bin".
run_scenario choose choose "$(windows_path "$work/image")" "$(windows_path "$image")" 1.02 1.03
run_scenario choose-beyond-ansi choose "$(windows_path "$beyond_ansi/image")" \
    "$(windows_path "$beyond_ansi/image.bin")" 1.02 1.03
run_scenario download download "$(windows_path "$beyond_ansi/image.bin")" 1.02 1.03

kit_summary
kit_status
