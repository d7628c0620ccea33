#!/usr/bin/env bash
# A desktop for the Windows build, as a person would have it: Xvfb, wine64 in
# a prefix of its own (build/mingw-x64/wineprefix-gui) that shows programs in
# a wine desktop of the screen's size (window frames and captions drawn as on
# Windows), and qv7730-sim on a pseudo-terminal mapped as COM5.
#
# Run one program on it, optionally taking a screenshot:
#   bash scripts/wine-gui.sh [--shot FILE] [--after SECONDS] [--sim-arg ARG]... PROGRAM [ARGS...]
# (without --shot it waits for the program to end; with it, the program is
# ended after the screenshot). Or build the x64 preset and run every test
# program that needs a display (*_guitests.exe) on it:
#   bash scripts/wine-gui.sh --gtests
#
# Or source it and use its functions; everything it started ends with the
# sourcing shell (an EXIT trap) or with wine_gui_stop:
#   wine_gui_start [EMULATOR ARGS...]   Xvfb, the prefix, the emulator as COM5;
#                                       exports DISPLAY, WINEPREFIX, WINEDEBUG
#   wine_gui_run PROGRAM [ARGS...]      runs PROGRAM under wine64, time-boxed
#   wine_gui_shot FILE                  a PNG of the whole screen
#   wine_gui_gtests                     runs the *_guitests.exe; ends with
#                                       'windows-gui-units: N passed, N failed'
#   wine_gui_stop                       ends the wine server, the emulator, Xvfb
#
# Environment: QV7730_SIM       the emulator (default build/native/tools/qv7730-sim,
#                               built with the native preset when missing)
#              WINE_GUI_SCREEN  screen size (1024x768)
#              WINE_RUN_TIMEOUT seconds allowed to a program (300)
# Logs: build/mingw-x64/wine-gui-logs/.

wine_gui_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WINE=/usr/lib/wine/wine64  # Debian's `wine` launcher wants the 32-bit loader
WINESERVER=/usr/lib/wine/wineserver
WINE_GUI_DEVICE_PORT=COM5
WINE_GUI_LOGS=$wine_gui_root/build/mingw-x64/wine-gui-logs
wine_gui_screen=${WINE_GUI_SCREEN:-1024x768}
wine_gui_xvfb_pid=
wine_gui_sim_pid=

wine_gui_log() {
    echo "wine-gui: $*" >&2
}

# A program under wine, time-boxed so that a hang cannot stall CI.
wine_gui_run() {
    timeout --kill-after=10 "${WINE_RUN_TIMEOUT:-300}" "$WINE" "$@"
}

wine_gui_start_xvfb() {
    local display_file=$WINE_GUI_LOGS/display
    rm -f "$display_file"
    # -displayfd: Xvfb picks a free display and writes its number when ready.
    Xvfb -displayfd 3 -screen 0 "${wine_gui_screen}x24" -nolisten tcp \
        3>"$display_file" >"$WINE_GUI_LOGS/xvfb.log" 2>&1 &
    wine_gui_xvfb_pid=$!
    local number=
    for _ in $(seq 100); do
        number=$(tr -dc '0-9' <"$display_file" 2>/dev/null)
        [ -n "$number" ] && break
        kill -0 "$wine_gui_xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$number" ]; then
        wine_gui_log "Xvfb did not start (see $WINE_GUI_LOGS/xvfb.log)"
        return 1
    fi
    export DISPLAY=:$number
}

# The prefix, once: wine's first start, and every program in a wine desktop
# that fills the screen (without a window manager, X would show the dialog
# with no frame and no caption).
wine_gui_prepare_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wine_gui_log "creating the wine prefix $WINEPREFIX"
        if ! timeout 300 "$WINE" wineboot -i >"$WINE_GUI_LOGS/wineboot.log" 2>&1 ||
            ! "$WINESERVER" -w; then
            wine_gui_log "the wine prefix was not created (see $WINE_GUI_LOGS/wineboot.log)"
            return 1
        fi
    fi
    wine_gui_run reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
        wine_gui_run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default \
            /d "$wine_gui_screen" /f >/dev/null 2>&1 &&
        wine_gui_add_wine_fonts
}

# Wine's own fonts (fonts-wine: Marlett draws the caption buttons, and "MS
# Sans Serif" and Tahoma are there) lie in a folder that Debian's wine does
# not search by itself.
wine_gui_add_wine_fonts() {
    [ -d /usr/share/wine/fonts ] || return 0
    wine_gui_run reg add 'HKCU\Software\Wine\Fonts' /v Path /d 'Z:\usr\share\wine\fonts' /f \
        >/dev/null 2>&1
}

wine_gui_start_emulator() {
    local sim=${QV7730_SIM:-$wine_gui_root/build/native/tools/qv7730-sim}
    if [ ! -x "$sim" ] && [ -z "${QV7730_SIM:-}" ]; then
        wine_gui_log "building qv7730-sim (native preset)"
        (cd "$wine_gui_root" && cmake --preset native >/dev/null &&
            cmake --build --preset native -j 2 --target qv7730-sim >/dev/null) || return 1
    fi
    "$sim" "$@" >"$WINE_GUI_LOGS/sim.out" 2>"$WINE_GUI_LOGS/sim.err" &
    wine_gui_sim_pid=$!
    local pty=
    # Its first line is the short name of its pseudo-terminal, such as pts/3.
    for _ in $(seq 100); do
        IFS= read -r pty <"$WINE_GUI_LOGS/sim.out" && break
        kill -0 "$wine_gui_sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! [[ "$pty" =~ ^pts/[0-9]+$ ]] || [ ! -c "/dev/$pty" ]; then
        wine_gui_log "qv7730-sim did not start ($sim; see $WINE_GUI_LOGS/sim.err)"
        return 1
    fi
    export WINE_GUI_SIM_PTY=/dev/$pty
}

# COM1 to COM4 name no device (wine lists them and every call on them fails),
# so that the walk meets the device on COM5 and never the machine's own ports.
wine_gui_map_ports() {
    local n
    for n in 1 2 3 4; do
        wine_gui_run reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d /dev/kelvane-no-device /f \
            >/dev/null 2>&1 || return 1
    done
    wine_gui_run reg add 'HKLM\Software\Wine\Ports' /v "$WINE_GUI_DEVICE_PORT" \
        /d "$WINE_GUI_SIM_PTY" /f >/dev/null 2>&1 || return 1
    # Wine reads the ports when its server starts.
    "$WINESERVER" -k 2>/dev/null
    "$WINESERVER" -w
    if ! wine_gui_run reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null |
        tr -d '\r' | grep -q "REG_SZ *$WINE_GUI_DEVICE_PORT\$"; then
        wine_gui_log "$WINE_GUI_SIM_PTY is not listed as $WINE_GUI_DEVICE_PORT"
        return 1
    fi
}

wine_gui_start() {
    mkdir -p "$WINE_GUI_LOGS"
    export WINEPREFIX=$wine_gui_root/build/mingw-x64/wineprefix-gui
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers at first start
    trap wine_gui_stop EXIT
    wine_gui_start_xvfb &&
        wine_gui_prepare_prefix &&
        wine_gui_start_emulator "$@" &&
        wine_gui_map_ports &&
        wine_gui_log "display $DISPLAY, $WINE_GUI_SIM_PTY as $WINE_GUI_DEVICE_PORT"
}

wine_gui_shot() {
    import -display "$DISPLAY" -window root "$1"
}

# One line per test program, its log in $WINE_GUI_LOGS; non-zero on any failure.
wine_gui_gtests() {
    local passed=0 failed=0 exe name log status ran bad
    while IFS= read -r -d '' exe; do
        name=$(basename "$exe" .exe)
        log=$WINE_GUI_LOGS/$name.log
        wine_gui_run "$exe" --gtest_color=no >"$log" 2>&1
        status=$?
        tr -d '\r' <"$log" >"$log.tmp" && mv "$log.tmp" "$log"
        ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
        bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
        passed=$((passed + ${ran:-0}))
        if [ "$status" -eq 0 ] && [ -n "$ran" ]; then
            echo "  ok    $name: $ran passed"
        else
            failed=$((failed + ${bad:-1}))
            echo "  FAIL  $name (exit $status), log $log:"
            grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 40 | sed 's/^/        /'
            tail -n 5 "$log" | sed 's/^/        /'
        fi
    done < <(find "$wine_gui_root/build/mingw-x64" -name '*_guitests.exe' -not -path '*/CMakeFiles/*' \
        -print0 | sort -z)
    echo "windows-gui-units: $passed passed, $failed failed"
    ((failed == 0 && passed > 0))
}

wine_gui_stop() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        "$WINESERVER" -k 2>/dev/null
        "$WINESERVER" -w 2>/dev/null
    fi
    local pid
    for pid in "$wine_gui_sim_pid" "$wine_gui_xvfb_pid"; do
        if [ -n "$pid" ]; then
            kill -TERM "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    wine_gui_sim_pid=
    wine_gui_xvfb_pid=
}

wine_gui_main() {
    local shot='' after=5 sim_args=()
    while (($#)); do
        case $1 in
            --shot) shot=$2; shift 2 ;;
            --after) after=$2; shift 2 ;;
            --sim-arg) sim_args+=("$2"); shift 2 ;;
            --gtests)
                bash "$wine_gui_root/scripts/setup.sh" || return 1
                (cd "$wine_gui_root" && cmake --preset mingw-x64 >/dev/null &&
                    cmake --build --preset mingw-x64 -j 2) || return 1
                wine_gui_start || return 1
                wine_gui_gtests
                return ;;
            --help | -h) sed -n '2,/^$/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; return 0 ;;
            *) break ;;
        esac
    done
    if (($# == 0)); then
        echo "usage: bash scripts/wine-gui.sh [--shot FILE] [--after SECONDS] [--sim-arg ARG]... PROGRAM [ARGS...]" >&2
        return 2
    fi
    wine_gui_start "${sim_args[@]}" || return 1
    if [ -z "$shot" ]; then
        wine_gui_run "$@"
        return
    fi
    wine_gui_run "$@" >"$WINE_GUI_LOGS/program.log" 2>&1 &
    local program=$!
    sleep "$after"
    wine_gui_shot "$shot" && wine_gui_log "screenshot in $shot"
    "$WINESERVER" -k 2>/dev/null
    wait "$program" 2>/dev/null
    return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    wine_gui_main "$@"
fi
