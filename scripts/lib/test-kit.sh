# shellcheck shell=bash disable=SC2034  # the KIT_ variables are for the runners
# What the end-to-end runners share: the pass/fail count and its summary, a
# display (Xvfb), qv7730-sim on a pseudo-terminal, and wine (a prefix, its
# server, time-boxed programs, COM ports mapped to terminals, the desktop).
# Sourced by a runner, which starts with `kit_begin NAME LOGDIR`; everything
# started here ends with the runner's shell (an EXIT trap).
#
# Environment: QV7730_SIM        the emulator (default build/native/tools/qv7730-sim,
#                                built with the native preset when missing)
#              WINE_RUN_TIMEOUT  seconds allowed to a program under wine (300)

kit_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Debian's `wine` launcher wants the 32-bit loader, which these machines cannot run.
KIT_WINE=/usr/lib/wine/wine64
KIT_WINESERVER=/usr/lib/wine/wineserver
KIT_NAME=
KIT_LOGS=
kit_passed=0
kit_failed=0
kit_failures=()
kit_exit_hooks=()
kit_sim_pids=()
kit_xvfb_pid=
kit_wine_prefix_set=

kit_log() {
    echo "test-kit: $*" >&2
}

# --- the count -------------------------------------------------------------------

# Starts a run: NAME prefixes the summary, LOGDIR (created, exported as
# KIT_LOGS) takes the logs.
kit_begin() {
    KIT_NAME=$1
    export KIT_LOGS=$2
    mkdir -p "$KIT_LOGS"
    trap kit_exit EXIT
}

# FUNCTION runs at exit before the kit stops what it started (last added, first run).
kit_on_exit() {
    kit_exit_hooks=("$1" "${kit_exit_hooks[@]}")
}

kit_pass() {
    kit_passed=$((kit_passed + 1))
    echo "  ok    $*"
}

kit_fail() {
    kit_failed=$((kit_failed + 1))
    kit_failures+=("$*")
    echo "  FAIL  $*"
}

# Adds the counts of checks that print their own lines; TEXT names the failure.
kit_tally() {
    local passes=$1 fails=$2
    shift 2
    kit_passed=$((kit_passed + passes))
    kit_failed=$((kit_failed + fails))
    ((fails == 0)) || kit_failures+=("$*")
}

kit_summary() {
    echo
    if ((${#kit_failures[@]})); then
        printf 'FAILED: %s\n' "${kit_failures[@]}"
    fi
    echo "$KIT_NAME: $kit_passed passed, $kit_failed failed"
}

kit_status() {
    ((kit_failed == 0))
}

# A failure after which nothing else can run: counts it, sums up and exits.
kit_abort() {
    kit_fail "$@"
    kit_summary
    exit 1
}

kit_exit() {
    local hook pid
    for hook in "${kit_exit_hooks[@]}"; do
        "$hook"
    done
    if [ -n "$kit_wine_prefix_set" ] && [ -d "$WINEPREFIX" ]; then
        "$KIT_WINESERVER" -k 2>/dev/null
        "$KIT_WINESERVER" -w 2>/dev/null
    fi
    for pid in "${kit_sim_pids[@]}" $kit_xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    kit_sim_pids=()
    kit_xvfb_pid=
}

# --- the display -----------------------------------------------------------------

# Xvfb on a free display (WxH, default 1024x768); exports DISPLAY.
kit_start_xvfb() {
    local size=${1:-1024x768} display_file=$KIT_LOGS/display number=
    rm -f "$display_file"
    # -displayfd: Xvfb picks a free display and writes its number when ready.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp \
        3>"$display_file" >"$KIT_LOGS/xvfb.log" 2>&1 &
    kit_xvfb_pid=$!
    for _ in $(seq 100); do
        number=$(tr -dc '0-9' <"$display_file" 2>/dev/null)
        [ -n "$number" ] && break
        kill -0 "$kit_xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$number" ]; then
        kit_log "Xvfb did not start (see $KIT_LOGS/xvfb.log)"
        return 1
    fi
    export DISPLAY=:$number
}

# Waits up to SECONDS for a shown window whose title matches the regular
# expression NAME; prints its id. Non-zero when none showed.
kit_wait_window() {
    local name=$1 seconds=$2 window=
    for _ in $(seq $((seconds * 10))); do
        window=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1)
        [ -n "$window" ] && echo "$window" && return 0
        sleep 0.1
    done
    return 1
}

# A PNG of the whole screen.
kit_shot() {
    import -display "$DISPLAY" -window root "$1"
}

# --- the emulator ----------------------------------------------------------------

# qv7730-sim with ARGS, its output in KIT_LOGS/TAG.out and TAG.err; sets
# KIT_SIM_PTY (its terminal, /dev/pts/N) and KIT_SIM_PID.
kit_start_emulator() {
    local tag=$1 sim=${QV7730_SIM:-$kit_root/build/native/tools/qv7730-sim} pty=
    shift
    KIT_SIM_PTY=
    KIT_SIM_PID=
    if [ ! -x "$sim" ] && [ -z "${QV7730_SIM:-}" ]; then
        kit_log "building qv7730-sim (native preset)"
        if ! (cd "$kit_root" && cmake --preset native && cmake --build --preset native -j 2 \
            --target qv7730-sim) >"$KIT_LOGS/qv7730-sim-build.log" 2>&1; then
            kit_log "qv7730-sim did not build (see $KIT_LOGS/qv7730-sim-build.log)"
            return 1
        fi
    fi
    # It stands for a device, which answers on a processor of its own
    # whatever the host is busy with: a real-time priority, where this user
    # may set one, keeps builds and programs beside it on a busy machine from
    # holding its answers past the host's waits.
    local priority=()
    chrt -f 1 true 2>/dev/null && priority=(chrt -f 1)
    "${priority[@]}" "$sim" "$@" >"$KIT_LOGS/$tag.out" 2>"$KIT_LOGS/$tag.err" &
    KIT_SIM_PID=$!
    kit_sim_pids+=("$KIT_SIM_PID")
    # Its first line is the short name of its pseudo-terminal, such as pts/3.
    for _ in $(seq 100); do
        IFS= read -r pty <"$KIT_LOGS/$tag.out" && break
        kill -0 "$KIT_SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    if ! [[ "$pty" =~ ^pts/[0-9]+$ ]] || [ ! -c "/dev/$pty" ]; then
        kit_log "qv7730-sim did not start ($sim; see $KIT_LOGS/$tag.err)"
        return 1
    fi
    KIT_SIM_PTY=/dev/$pty
}

kit_stop_emulator() {
    local pid=$1 kept=() other
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    for other in "${kit_sim_pids[@]}"; do
        [ "$other" = "$pid" ] || kept+=("$other")
    done
    kit_sim_pids=("${kept[@]}")
}

# A firmware image at PATH: payload, then the version (103 for 1.03) low byte
# first and "ACFW", BLOCKS blocks long so that its trailer goes out at the end
# of the last block and the emulator takes it as its new version.
kit_make_image() {
    local path=$1 blocks=$2 version=$3
    yes 'QV-7730 firmware payload' | head -c $((blocks * 256 - 6)) >"$path"
    printf '%bACFW' "$(printf '\\x%02x\\x%02x' $((version & 255)) $((version >> 8)))" >>"$path"
}

# --- wine ------------------------------------------------------------------------

# Uses the prefix DIR, creating it on first use; its server ends at exit.
kit_wine_prefix() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    # No Mono or Gecko installers at first start; and no menu builder, which
    # would copy the prefix's Start menu and file types into this user's menus.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    kit_wine_prefix_set=1
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    kit_log "creating the wine prefix $WINEPREFIX"
    if ! timeout 300 "$KIT_WINE" wineboot -i >"$KIT_LOGS/wineboot.log" 2>&1 ||
        ! "$KIT_WINESERVER" -w; then
        kit_log "the wine prefix was not created (see $KIT_LOGS/wineboot.log)"
        return 1
    fi
}

# A program under wine, time-boxed so that a hang cannot stall CI.
kit_wine_run() {
    timeout --kill-after=10 "${WINE_RUN_TIMEOUT:-300}" "$KIT_WINE" "$@"
}

# Ends the wine server and what runs on it; the next program starts a new one,
# which reads the port mapping.
kit_wine_server_stop() {
    "$KIT_WINESERVER" -k 2>/dev/null
    "$KIT_WINESERVER" -w || {
        kit_log "wineserver -w failed (exit $?) in $WINEPREFIX"
        return 1
    }
}

# wine's reg with ARGS; its output goes to KIT_LOGS/wine-reg.log, and a failure
# is said on standard error with the end of that output, so that a run that
# keeps no logs still shows it.
kit_wine_reg() {
    local log=$KIT_LOGS/wine-reg.log status
    echo "reg $*" >>"$log"
    kit_wine_run reg "$@" >>"$log" 2>&1
    status=$?
    ((status == 0)) && return 0
    kit_log "wine reg $* failed (exit $status); its output ends:"
    tail -n 5 "$log" | tr -d '\r' >&2
    return "$status"
}

# A new wine server kept for the whole run, and booted: wine's own services
# (started by the first program) would otherwise inherit that program's output,
# and stay on the pipes and logs of the programs under test.
kit_wine_server_boot() {
    kit_wine_server_stop
    "$KIT_WINESERVER" -p >>"$KIT_LOGS/wineserver.log" 2>&1
    kit_wine_run wineboot </dev/null >>"$KIT_LOGS/wineserver.log" 2>&1
}

# Every program in a wine desktop of WxH (without a window manager, X would
# show the dialogs with no frame and no caption), and wine's own fonts
# (fonts-wine: Marlett draws the caption buttons, and "MS Sans Serif" and
# Tahoma are there), which lie in a folder that Debian's wine does not search.
kit_wine_desktop() {
    kit_wine_reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f &&
        kit_wine_reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$1" /f ||
        return 1
    [ -d /usr/share/wine/fonts ] || return 0
    kit_wine_reg add 'HKCU\Software\Wine\Fonts' /v Path /d 'Z:\usr\share\wine\fonts' /f
}

# Wine lists the ports named under HKLM\Software\Wine\Ports, and then the
# machine's own serial ports, in HARDWARE\DEVICEMAP\SERIALCOMM when its server
# starts (kit_wine_server_stop or kit_wine_server_boot after mapping).
kit_wine_map_port() {
    kit_wine_reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f
}

# Quiet: the name is often not there.
kit_wine_unmap_port() {
    kit_wine_run reg delete 'HKLM\Software\Wine\Ports' /v "$1" /f >/dev/null 2>&1
}

# COM1 to COM4 named with no device behind them (wine lists and opens them,
# and every call on them fails) push the machine's own ports (a VM's console
# on ttyS0) past COM5: a walk meets four dead ports, then the device on COM5,
# and never touches the machine's own.
kit_wine_map_dead_ports() {
    local n
    for n in 1 2 3 4; do
        kit_wine_map_port "COM$n" /dev/kelvane-no-device || return 1
    done
}

# The ports wine lists, as `reg query` prints them.
kit_wine_listed_ports() {
    kit_wine_run reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r'
}

# Whether COMn is among them.
kit_wine_port_listed() {
    kit_wine_listed_ports | grep -q "REG_SZ *$1\$"
}

# Runs every test program named PATTERN under DIR, one line each (log in
# KIT_LOGS/NAME.log), and counts their tests; sets KIT_GTESTS_PROGRAMS,
# KIT_GTESTS_PASSED and KIT_GTESTS_FAILED; non-zero on any failure or none.
kit_wine_gtests() {
    local dir=$1 pattern=$2 exe name log status ran bad skipped
    KIT_GTESTS_PROGRAMS=0
    KIT_GTESTS_PASSED=0
    KIT_GTESTS_FAILED=0
    while IFS= read -r -d '' exe; do
        KIT_GTESTS_PROGRAMS=$((KIT_GTESTS_PROGRAMS + 1))
        name=$(basename "$exe" .exe)
        log=$KIT_LOGS/$name.log
        kit_wine_run "$exe" --gtest_color=no >"$log" 2>&1
        status=$?
        tr -d '\r' <"$log" >"$log.tmp" && mv "$log.tmp" "$log"
        ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
        bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
        skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
        KIT_GTESTS_PASSED=$((KIT_GTESTS_PASSED + ${ran:-0}))
        if [ "$status" -eq 0 ] && [ -n "$ran" ]; then
            echo "  ok    $name: $ran passed${skipped:+, $skipped skipped}"
            kit_tally "$ran" 0
            continue
        fi
        KIT_GTESTS_FAILED=$((KIT_GTESTS_FAILED + ${bad:-1}))
        if [ -n "$bad" ]; then
            kit_tally "${ran:-0}" "$bad" "$name: $bad failed"
        elif ((status == 124 || status == 137)); then
            kit_tally "${ran:-0}" 1 "$name: no result within ${WINE_RUN_TIMEOUT:-300}s"
        else
            kit_tally "${ran:-0}" 1 "$name: exit $status without a test summary"
        fi
        echo "  FAIL  $name (exit $status), log $log:"
        grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -n 40 | sed 's/^/        /'
        tail -n 5 "$log" | sed 's/^/        /'
    done < <(find "$dir" -name "$pattern" -not -path '*/CMakeFiles/*' -print0 | sort -z)
    ((KIT_GTESTS_FAILED == 0 && KIT_GTESTS_PASSED > 0))
}
