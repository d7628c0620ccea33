#!/usr/bin/env bash
# kelvane's Qt dialog end to end under Xvfb: the real program starts and
# shows its dialog on the emulator's port; then kelvane-qt-driver (the same
# application code, worked from a timer on its UI thread with QTest's events)
# types an image's path, presses "Start", reads the bar as it moves against a
# paced qv7730-sim, accepts "Success Download!" and checks both versions.
#
# usage: scripts/test-qt-gui.sh [--screenshots]
#   --screenshots  also writes docs/kelvane-dialog-linux.png and
#                  docs/kelvane-message-linux.png, and their @2x variants
#                  (QT_SCALE_FACTOR=2), each cut to its window, framed by a
#                  window manager (openbox) as on a desktop
# QT_GUI_PRESET=tsan (or asan) runs kelvane and the driver of that preset, and
# counts a sanitizer's report in the driver's output as a failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=scripts/lib/test-kit.sh
source scripts/lib/test-kit.sh

screenshots=
case "${1:-}" in
    --screenshots) screenshots=1 ;;
    "") ;;
    *)
        echo "usage: $0 [--screenshots]" >&2
        exit 2
        ;;
esac

preset=${QT_GUI_PRESET:-native}
build=build/$preset
kit_begin qt-gui "$build/qt-gui"
work=$(mktemp -d /tmp/kelvane-qt.XXXXXX)
remove_work() {
    rm -rf "$work"
}
kit_on_exit remove_work

echo "== builds: kelvane, kelvane-qt-driver ($preset), qv7730-sim (native)"
if cmake --preset "$preset" >"$KIT_LOGS/build.log" 2>&1 &&
    cmake --build --preset "$preset" -j 2 --target kelvane kelvane-qt-driver \
        >>"$KIT_LOGS/build.log" 2>&1 &&
    cmake --preset native >>"$KIT_LOGS/build.log" 2>&1 &&
    cmake --build --preset native -j 2 --target qv7730-sim >>"$KIT_LOGS/build.log" 2>&1; then
    kit_pass "kelvane, kelvane-qt-driver ($preset) and qv7730-sim built"
else
    kit_abort "the build failed (see $KIT_LOGS/build.log)"
fi

echo "== kelvane's command line"
version=$("$build/app/kelvane" --version 2>&1)
project_version=$(sed -n 's/^project(kelvane .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
if [ "$version" = "kelvane $project_version" ]; then
    kit_pass "kelvane --version prints '$version' without a display"
else
    kit_fail "kelvane --version prints '$version', not 'kelvane $project_version'"
fi
if "$build/app/kelvane" --help | grep -q -- '--port NAME'; then
    kit_pass "kelvane --help names --port"
else
    kit_fail "kelvane --help does not name --port"
fi
"$build/app/kelvane" --port /dev/ttyUSB0-far-too-long >/dev/null 2>"$KIT_LOGS/usage.err"
status=$?
if [ "$status" = 2 ] && grep -q "too long" "$KIT_LOGS/usage.err"; then
    kit_pass "a port name too long is a usage error (2) that says why"
else
    kit_fail "a port name too long ended with $status: $(cat "$KIT_LOGS/usage.err")"
fi

"$build/app/kelvane" --bogus >/dev/null 2>"$KIT_LOGS/usage.err"
status=$?
if [ "$status" = 2 ] && grep -q "unknown argument '--bogus'" "$KIT_LOGS/usage.err"; then
    kit_pass "an unknown argument is a usage error (2), found before a display is needed"
else
    kit_fail "kelvane --bogus ended with $status: $(cat "$KIT_LOGS/usage.err")"
fi
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$build/app/kelvane" >/dev/null \
    2>"$KIT_LOGS/no-display.err"
status=$?
if [ "$status" = 1 ] && [ "$(wc -l <"$KIT_LOGS/no-display.err")" = 1 ] &&
    grep -q "^kelvane: cannot show the dialog: no display could be opened" "$KIT_LOGS/no-display.err"; then
    kit_pass "without a display kelvane says so in one line and ends with 1"
else
    kit_fail "without a display kelvane ended with $status: $(cat "$KIT_LOGS/no-display.err")"
fi

kit_start_xvfb 1024x768 || kit_abort "Xvfb did not start (see $KIT_LOGS/xvfb.log)"
kit_pass "Xvfb on $DISPLAY"

echo "== kelvane shows its dialog and reads the device's version"
kit_start_emulator shown --log-received "$KIT_LOGS/shown.received" || kit_abort "qv7730-sim did not start (see $KIT_LOGS/shown.err)"
QT_QPA_PLATFORM=xcb "$build/app/kelvane" --port "$KIT_SIM_PTY" >"$KIT_LOGS/kelvane.out" 2>&1 &
kelvane_pid=$!
if kit_wait_window '^QV-7730 KelvaneV1\.02$' 10 >/dev/null; then
    kit_pass "kelvane --port ${KIT_SIM_PTY#/dev/} shows 'QV-7730 KelvaneV1.02'"
else
    kit_fail "kelvane showed no window named 'QV-7730 KelvaneV1.02' within 10 s"
fi
# The version query of the start reaches the emulator on the port named.
for _ in $(seq 100); do
    [ -s "$KIT_LOGS/shown.received" ] && break
    sleep 0.1
done
if [ -s "$KIT_LOGS/shown.received" ]; then
    kit_pass "kelvane's version query reached the emulator on ${KIT_SIM_PTY#/dev/}"
else
    kit_fail "nothing reached the emulator on ${KIT_SIM_PTY#/dev/} within 10 s"
fi
kill -TERM "$kelvane_pid" 2>/dev/null
wait "$kelvane_pid" 2>/dev/null
kit_stop_emulator "$KIT_SIM_PID"

# Runs the driver against a new paced emulator; counts its lines.
# run_download TAG SCALE [SHOTS_DIR]
run_download() {
    local tag=$1 scale=$2 shots=${3:-} args=() line status
    kit_start_emulator "$tag" --pace || {
        kit_fail "$tag: qv7730-sim did not start (see $KIT_LOGS/$tag.err)"
        return
    }
    args=(--port "$KIT_SIM_PTY" --image "$work/qv7730-103.bin" --before 1.02 --after 1.03)
    [ -n "$shots" ] && args+=(--shots "$shots")
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale timeout 120 "$driver" "${args[@]}" \
        >"$KIT_LOGS/$tag.driver.out" 2>"$KIT_LOGS/$tag.driver.err"
    status=$?
    while IFS= read -r line; do
        case "$line" in
            "ok "*) kit_pass "$tag: ${line#ok }" ;;
            "FAIL "*) kit_fail "$tag: ${line#FAIL }" ;;
        esac
    done <"$KIT_LOGS/$tag.driver.out"
    if [ "$status" -ge 66 ]; then
        kit_fail "$tag: the driver ended with $status (see $KIT_LOGS/$tag.driver.err)"
    fi
    if grep -q "WARNING: .*Sanitizer\|ERROR: .*Sanitizer" "$KIT_LOGS/$tag.driver.err"; then
        kit_fail "$tag: a sanitizer reported (see $KIT_LOGS/$tag.driver.err)"
    elif [ "$preset" != native ]; then
        kit_pass "$tag: no $preset report"
    fi
    kit_stop_emulator "$KIT_SIM_PID"
}

kit_make_image "$work/qv7730-103.bin" 64 103
driver=$build/tests/qt/kelvane-qt-driver

echo "== a download worked through the dialog (scale 1)"
run_download download 1

if [ -n "$screenshots" ]; then
    echo "== screenshots"
    # A desktop's frame and caption around the windows; and the driver under
    # the program's own name, which titles its message boxes.
    openbox >"$KIT_LOGS/openbox.log" 2>&1 &
    openbox_pid=$!
    stop_openbox() {
        kill "$openbox_pid" 2>/dev/null
    }
    kit_on_exit stop_openbox
    mkdir -p "$work/bin"
    cp "$driver" "$work/bin/kelvane"
    driver=$work/bin/kelvane
    for scale in 1 2; do
        mkdir -p "$work/shots-$scale"
        run_download "shots-$scale" "$scale" "$work/shots-$scale"
        suffix=
        [ "$scale" = 2 ] && suffix=@2x
        cp "$work/shots-$scale/dialog.png" "docs/kelvane-dialog-linux$suffix.png" &&
            cp "$work/shots-$scale/message.png" "docs/kelvane-message-linux$suffix.png" &&
            kit_pass "docs/kelvane-dialog-linux$suffix.png and docs/kelvane-message-linux$suffix.png written"
    done
fi

kit_summary
kit_status
