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
# Or source it (it sources scripts/lib/test-kit.sh), call
# `kit_begin NAME "$WINE_GUI_LOGS"` and start the desktop with
#   wine_gui_start [EMULATOR ARGS...]   Xvfb, the prefix, the emulator as COM5;
#                                       exports DISPLAY, WINEPREFIX, WINEDEBUG
# then run programs with kit_wine_run and take screenshots with kit_shot;
# everything ends with the sourcing shell (the kit's EXIT trap).
#
# Environment: QV7730_SIM       the emulator (default build/native/tools/qv7730-sim,
#                               built with the native preset when missing)
#              WINE_GUI_SCREEN  screen size (1024x768)
#              WINE_RUN_TIMEOUT seconds allowed to a program (300)
# Logs: build/mingw-x64/wine-gui-logs/.

wine_gui_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/test-kit.sh
source "$wine_gui_root/scripts/lib/test-kit.sh"
WINE_GUI_DEVICE_PORT=COM5
WINE_GUI_LOGS=$wine_gui_root/build/mingw-x64/wine-gui-logs
wine_gui_screen=${WINE_GUI_SCREEN:-1024x768}

wine_gui_start() {
    kit_start_xvfb "$wine_gui_screen" &&
        kit_wine_prefix "$wine_gui_root/build/mingw-x64/wineprefix-gui" &&
        kit_wine_desktop "$wine_gui_screen" &&
        kit_start_emulator sim "$@" &&
        kit_wine_map_dead_ports &&
        kit_wine_map_port "$WINE_GUI_DEVICE_PORT" "$KIT_SIM_PTY" &&
        kit_wine_server_stop || return 1
    if ! kit_wine_port_listed "$WINE_GUI_DEVICE_PORT"; then
        echo "wine-gui: $KIT_SIM_PTY is not listed as $WINE_GUI_DEVICE_PORT" >&2
        return 1
    fi
    echo "wine-gui: display $DISPLAY, $KIT_SIM_PTY as $WINE_GUI_DEVICE_PORT" >&2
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
                kit_begin windows-gui-units "$WINE_GUI_LOGS"
                wine_gui_start || return 1
                kit_wine_gtests "$wine_gui_root/build/mingw-x64" '*_guitests.exe'
                kit_summary
                kit_status
                return ;;
            --help | -h) sed -n '2,/^$/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; return 0 ;;
            *) break ;;
        esac
    done
    if (($# == 0)); then
        echo "usage: bash scripts/wine-gui.sh [--shot FILE] [--after SECONDS] [--sim-arg ARG]... PROGRAM [ARGS...]" >&2
        return 2
    fi
    kit_begin wine-gui "$WINE_GUI_LOGS"
    wine_gui_start "${sim_args[@]}" || return 1
    if [ -z "$shot" ]; then
        kit_wine_run "$@"
        return
    fi
    kit_wine_run "$@" >"$KIT_LOGS/program.log" 2>&1 &
    local program=$!
    sleep "$after"
    kit_shot "$shot" && echo "wine-gui: screenshot in $shot" >&2
    kit_wine_server_stop
    wait "$program" 2>/dev/null
    return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    wine_gui_main "$@"
fi
