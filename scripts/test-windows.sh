#!/usr/bin/env bash
# The Windows builds: compiles both MinGW-w64 presets, checks that every i686
# executable is a 32-bit x86 image, then runs the x64 test executables and
# kelvane-cli.exe (probe, version, download) under wine64, with qv7730-sim on a
# pseudo-terminal mapped as COM5 so that discovery goes through the real
# registry calls; then a second qv7730-sim mapped as COM6 for a station of two
# units, which runs the Windows child processes for real.
#
# Environment: QV7730_SIM   the emulator (default build/native/tools/qv7730-sim,
#                           built with the native preset when missing)
#              WINE_RUN_TIMEOUT  seconds allowed to each program run under wine (300)
# Ends with 'windows: N passed, N failed'; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD

# Debian's `wine` launcher wants the 32-bit loader, which these machines cannot run.
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=$root/build/mingw-x64/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers at first start
run_timeout=${WINE_RUN_TIMEOUT:-300}
device_port=COM5
second_port=COM6
logs=$root/build/mingw-x64/wine-logs

passed=0
failed=0
failures=()
sim_pid=
second_sim_pid=

pass() {
    passed=$((passed + 1))
    echo "  ok    $1"
}

fail() {
    failed=$((failed + 1))
    failures+=("$1")
    echo "  FAIL  $1"
}

summary() {
    echo
    if ((${#failures[@]})); then
        printf 'FAILED: %s\n' "${failures[@]}"
    fi
    echo "windows: $passed passed, $failed failed"
}

cleanup() {
    for pid in $sim_pid $second_sim_pid; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [ -d "$WINEPREFIX" ] && "$WINESERVER" -k 2>/dev/null
}

trap cleanup EXIT

# A program under wine, time-boxed so that a hang cannot stall CI.
wine_run() {
    timeout --kill-after=10 "$run_timeout" "$WINE" "$@"
}

# One wine server for the whole run. Wine's own services (started by the first
# program) inherit that program's output; a boot of their own keeps them off
# the pipes and logs of the programs under test.
start_wineserver() {
    "$WINESERVER" -k 2>/dev/null
    "$WINESERVER" -w
    "$WINESERVER" -p >>"$logs/wineserver.log" 2>&1
    wine_run wineboot </dev/null >>"$logs/wineserver.log" 2>&1
}

# --- builds ----------------------------------------------------------------

for preset in mingw-i686 mingw-x64; do
    echo "== $preset: configure and build"
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j 2; then
        pass "$preset build"
    else
        fail "$preset build"
        summary
        exit 1
    fi
done
mkdir -p "$logs"
rm -f "$logs"/*

echo "== mingw-i686: PE headers"
i686_images=0
while IFS= read -r -d '' exe; do
    i686_images=$((i686_images + 1))
    format=$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
    if [ "$format" = pei-i386 ]; then
        pass "${exe#"$root"/} is $format"
    else
        fail "${exe#"$root"/} is '${format:-not a PE image}', not pei-i386"
    fi
done < <(find build/mingw-i686 -name '*.exe' -not -path '*/CMakeFiles/*' -print0 | sort -z)
((i686_images > 0)) || fail "mingw-i686 built no .exe"

# The dialog runs on a bare Windows: GUI subsystem, and only the system's own DLLs.
system_dlls='^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|msvcrt)\.dll$'
for preset in mingw-i686 mingw-x64; do
    exe=build/$preset/app/Kelvane.exe
    if [ ! -f "$exe" ]; then
        fail "$exe was not built"
        continue
    fi
    headers=$(x86_64-w64-mingw32-objdump -p "$exe")
    dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
    foreign=$(grep -Ev "$system_dlls" <<<"$dlls")
    if grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" && [ -z "$foreign" ]; then
        pass "$exe: Windows GUI subsystem, imports $(tr '\n' ' ' <<<"$dlls")"
    else
        fail "$exe: not a GUI program of system DLLs only (imports: $(tr '\n' ' ' <<<"$dlls"))"
    fi
done

# --- wine prefix and the emulated device -------------------------------------

echo "== wine prefix $WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    if ! timeout 300 "$WINE" wineboot -i >"$logs/wineboot.log" 2>&1 || ! "$WINESERVER" -w; then
        fail "wine prefix not created (see $logs/wineboot.log)"
        summary
        exit 1
    fi
fi
start_wineserver

sim=${QV7730_SIM:-build/native/tools/qv7730-sim}
if [ ! -x "$sim" ] && [ -z "${QV7730_SIM:-}" ]; then
    echo "== native: building qv7730-sim"
    cmake --preset native >/dev/null && cmake --build --preset native -j 2 --target qv7730-sim
fi
pty=
if [ -x "$sim" ]; then
    "$sim" >"$logs/sim.out" 2>"$logs/sim.err" &
    sim_pid=$!
    # Its first line is the short name of its pseudo-terminal, such as pts/3.
    for _ in $(seq 100); do
        IFS= read -r pty <"$logs/sim.out" && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
fi
if [[ "$pty" =~ ^pts/[0-9]+$ ]] && [ -c "/dev/$pty" ]; then
    pass "qv7730-sim on /dev/$pty"
else
    fail "qv7730-sim did not start ($sim; see $logs/sim.err)"
    pty=
fi

# Wine lists the ports named under HKLM\Software\Wine\Ports, and then the
# machine's own serial ports, in HARDWARE\DEVICEMAP\SERIALCOMM when its server
# starts. COM1 to COM4 are named with no device behind them (wine lists and
# opens them, and every call on them fails), which pushes the machine's ports
# (a VM's console on ttyS0) past COM5: the walk meets four dead ports, then the
# device, and never touches the machine's own.
if [ -n "$pty" ]; then
    ok=1
    for n in 1 2 3 4; do
        wine_run reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d /dev/kelvane-no-device /f \
            >/dev/null 2>&1 || ok=0
    done
    wine_run reg add 'HKLM\Software\Wine\Ports' /v "$device_port" /d "/dev/$pty" /f \
        >/dev/null 2>&1 || ok=0
    # The second device's name from an earlier run would point at a stale terminal.
    wine_run reg delete 'HKLM\Software\Wine\Ports' /v "$second_port" /f >/dev/null 2>&1
    start_wineserver
    listed=$(wine_run reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r')
    echo "$listed" | sed -n 's/^ \{4\}/  /p'
    if ((ok)) && grep -q "REG_SZ *$device_port\$" <<<"$listed"; then
        pass "/dev/$pty listed as $device_port"
    else
        fail "/dev/$pty not listed as $device_port in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
        pty=
    fi
fi

# --- the x64 test executables --------------------------------------------------

echo "== mingw-x64: test executables under wine64"
[ -n "$pty" ] && export KELVANE_TEST_DEVICE_PORT=$device_port
test_exes=0
while IFS= read -r -d '' exe; do
    test_exes=$((test_exes + 1))
    name=$(basename "$exe" .exe)
    log=$logs/$name.log
    wine_run "$exe" --gtest_color=no >"$log" 2>&1
    status=$?
    tr -d '\r' <"$log" >"$log.tmp" && mv "$log.tmp" "$log"
    ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${ran:-0}))
    if [ "$status" -eq 0 ] && [ -n "$ran" ]; then
        echo "  ok    $name: ${ran} passed${skipped:+, $skipped skipped}"
    else
        if [ -n "$bad" ]; then
            failed=$((failed + bad))
            failures+=("$name: $bad failed")
        else
            failed=$((failed + 1))
            case $status in
                124 | 137) failures+=("$name: no result within ${run_timeout}s") ;;
                *) failures+=("$name: exit $status without a test summary") ;;
            esac
        fi
        echo "  FAIL  $name (exit $status), log $log:"
        grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -n 40 | sed 's/^/        /'
        tail -n 5 "$log" | sed 's/^/        /'
    fi
done < <(find build/mingw-x64 -name '*_tests.exe' -not -path '*/CMakeFiles/*' -print0 | sort -z)
((test_exes > 0)) || fail "mingw-x64 built no *_tests.exe"

# --- discovery through the registry ------------------------------------------

echo "== mingw-x64: kelvane-cli.exe probe under wine64"
cli=build/mingw-x64/cli/kelvane-cli.exe
if [ ! -f "$cli" ]; then
    fail "$cli was not built"
elif [ -n "$pty" ]; then
    wine_run "$cli" probe >"$logs/probe.out" 2>"$logs/probe.err"
    status=$?
    last=$(tr -d '\r' <"$logs/probe.out" | tail -n 1)
    if [ "$status" -eq 0 ] && [ "$last" = "$device_port" ]; then
        pass "probe found the device on $last"
    else
        fail "probe: exit $status, last line '$last' (want $device_port)"
        tr -d '\r' <"$logs/probe.err" | tail -n 5 | sed 's/^/        /'
    fi
fi

# --- what the ports carry -------------------------------------------------------

# The listen writes nothing, so the device still waits to be woken for the
# version query that follows.
echo "== mingw-x64: kelvane-cli.exe ports --listen and doctor under wine64"
if [ -f "$cli" ] && [ -n "$pty" ]; then
    wine_run "$cli" ports --listen 0.5 --json >"$logs/listen.out" 2>"$logs/listen.err"
    status=$?
    heard=$(tr -d '\r' <"$logs/listen.out" | grep -c "\"port\":\"$device_port\",\"beacon\":true")
    if [ "$status" -eq 0 ] && [ "$heard" -eq 1 ]; then
        pass "ports --listen heard the beacon on $device_port"
    else
        fail "ports --listen: exit $status, no beacon on $device_port"
        tr -d '\r' <"$logs/listen.out" | sed 's/^/        /'
    fi
    wine_run "$cli" --port "$device_port" doctor >"$logs/doctor.out" 2>"$logs/doctor.err"
    status=$?
    first=$(tr -d '\r' <"$logs/doctor.out" | head -n 1)
    if [ "$status" -eq 0 ] && [ "$first" = "$device_port: ok" ]; then
        pass "doctor found $device_port fine"
    else
        fail "doctor: exit $status, first line '$first' (want '$device_port: ok')"
        tr -d '\r' <"$logs/doctor.out" | sed 's/^/        /'
    fi
fi

# --- the updater's dialog on the console ----------------------------------------

# The version query, then a download of whole blocks whose trailer (version
# 1.03, low byte first, then "ACFW") goes out in the last block: the emulator
# takes it as its new version, which the dialog reads after "Success Download!".
echo "== mingw-x64: kelvane-cli.exe version and download under wine64"
if [ -f "$cli" ] && [ -n "$pty" ]; then
    wine_run "$cli" version >"$logs/version.out" 2>"$logs/version.err"
    status=$?
    last=$(tr -d '\r' <"$logs/version.out" | tail -n 1)
    if [ "$status" -eq 0 ] && [ "$last" = 1.02 ]; then
        pass "version read $last"
    else
        fail "version: exit $status, last line '$last' (want 1.02)"
        tr -d '\r' <"$logs/version.err" | tail -n 5 | sed 's/^/        /'
    fi

    # A relative path: the program's current folder is this one, under wine's drive Z:.
    image=${logs#"$root"/}/firmware-1.03.bin
    {
        head -c $((16 * 256 - 6)) /dev/zero
        printf '\x67\x00ACFW'
    } >"$image"
    wine_run "$cli" download "$image" >"$logs/download.out" 2>"$logs/download.err"
    status=$?
    shown=$(tr -d '\r' <"$logs/download.out")
    last=$(tail -n 1 <<<"$shown")
    if [ "$status" -eq 0 ] && grep -qx 'Success Download!' <<<"$shown" &&
        grep -qx 'device version: 1.03' <<<"$shown" &&
        [ "$last" = "verified: the device now reports 1.03, the image's version" ]; then
        pass "download ended with '$last'"
    else
        fail "download: exit $status, last line '$last' (want 'Success Download!'," \
            "'device version: 1.03', then the version verified)"
        sed 's/^/        /' <<<"$shown"
        tr -d '\r' <"$logs/download.err" | tail -n 5 | sed 's/^/        /'
    fi
fi

# --- a station of two units ------------------------------------------------------

# The second emulator joins only now, so that every check above sees one device.
# The station starts one kelvane-cli.exe a unit (CreateProcess with a pipe for
# its output), each downloading a private copy of the image from the user's
# temporary folder, which must be gone afterwards. Two downloads at once under
# wine on a busy machine now and then miss the device's 100 ms greeting echo,
# as two plain `download --json` runs side by side do: --retries lets a unit
# press "Start" again, as a bench would.
echo "== mingw-x64: kelvane-cli.exe station with two units under wine64"
second_pty=
if [ -f "$cli" ] && [ -n "$pty" ]; then
    "$sim" >"$logs/sim2.out" 2>"$logs/sim2.err" &
    second_sim_pid=$!
    for _ in $(seq 100); do
        IFS= read -r second_pty <"$logs/sim2.out" && break
        kill -0 "$second_sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ "$second_pty" =~ ^pts/[0-9]+$ ]] && [ -c "/dev/$second_pty" ] &&
        wine_run reg add 'HKLM\Software\Wine\Ports' /v "$second_port" /d "/dev/$second_pty" /f \
            >/dev/null 2>&1; then
        start_wineserver
        listed=$(wine_run reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r')
        if grep -q "REG_SZ *$second_port\$" <<<"$listed"; then
            pass "second qv7730-sim on /dev/$second_pty listed as $second_port"
        else
            fail "/dev/$second_pty not listed as $second_port in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
            second_pty=
        fi
    else
        fail "second qv7730-sim did not start or was not mapped (see $logs/sim2.err)"
        second_pty=
    fi
fi

# The private folders left in the prefix's temporary folders, one a line.
station_folders() {
    find "$WINEPREFIX/drive_c" -maxdepth 7 -type d -name 'kelvane-station-*' 2>/dev/null
}

if [ -n "$second_pty" ]; then
    station_folders | while IFS= read -r folder; do rm -rf "$folder"; done
    history=${logs#"$root"/}/station-history.jsonl
    rm -f "$history"
    wine_run "$cli" station --port "$device_port" --port "$second_port" --retries 2 \
        --history "$history" "$image" >"$logs/station.out" 2>"$logs/station.err"
    status=$?
    table=$(tr -d '\r' <"$logs/station.out")
    verified=$(grep -Ec "^($device_port|$second_port) .* verified +1\.0[23] +1\.03 +[0-9]+ *$" <<<"$table")
    lines=$(grep -c '"result":"verified"' "$history" 2>/dev/null)
    left=$(station_folders)
    if [ "$status" -eq 0 ] && [ "$verified" -eq 2 ] && [ "${lines:-0}" -eq 2 ] &&
        [ "$(wc -l <"$history")" -eq 2 ] && [ -z "$left" ]; then
        pass "station verified $device_port and $second_port, two history lines, copies removed"
    else
        fail "station: exit $status, $verified of 2 units verified, ${lines:-0} of 2 history" \
            "lines verified, private folders left: ${left:-none}"
        sed 's/^/        /' <<<"$table"
        tr -d '\r' <"$logs/station.err" | tail -n 10 | sed 's/^/        /'
        [ -f "$history" ] && sed 's/^/        /' "$history"
    fi

    wine_run "$cli" station --json --port "$device_port" --port "$second_port" --retries 2 \
        --history "" "$image" >"$logs/station-json.out" 2>"$logs/station-json.err"
    status=$?
    summary_line=$(tr -d '\r' <"$logs/station-json.out" | grep '"event":"summary"')
    left=$(station_folders)
    if [ "$status" -eq 0 ] && grep -q '"ok":true' <<<"$summary_line" &&
        grep -q '"done":2' <<<"$summary_line" && [ -z "$left" ]; then
        pass "station --json: summary ok, 2 units done, copies removed"
    else
        fail "station --json: exit $status, summary '${summary_line:-none}'," \
            "private folders left: ${left:-none}"
        tr -d '\r' <"$logs/station-json.err" | tail -n 10 | sed 's/^/        /'
    fi
fi

summary
((failed == 0))
