#!/usr/bin/env bash
# The Windows builds: compiles both MinGW-w64 presets, checks that every i686
# executable is a 32-bit x86 image, then runs the x64 test executables and
# kelvane-cli.exe (probe, version, download) under wine64, with qv7730-sim on a
# pseudo-terminal mapped as COM5 so that discovery goes through the real
# registry calls; then a second qv7730-sim mapped as COM6 for a station of two
# units, which runs the Windows child processes for real; then a third, slow
# one mapped as COM7 for a station that serves its page over Winsock, which
# curl reads and stops from outside wine.
#
# Environment: QV7730_SIM   the emulator (default build/native/tools/qv7730-sim,
#                           built with the native preset when missing)
#              WINE_RUN_TIMEOUT  seconds allowed to each program run under wine (300)
# Ends with 'windows: N passed, N failed'; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD

# shellcheck source=scripts/lib/test-kit.sh
source scripts/lib/test-kit.sh
kit_begin windows "$root/build/mingw-x64/wine-logs"
logs=$KIT_LOGS
device_port=COM5
second_port=COM6
served_port=COM7

# The path wine's Z: drive gives a file of this machine.
windows_path() {
    echo "Z:${1//\//\\}"
}

# --- builds ----------------------------------------------------------------

for preset in mingw-i686 mingw-x64; do
    echo "== $preset: configure and build"
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j 2; then
        kit_pass "$preset build"
    else
        kit_abort "$preset build"
    fi
done
rm -rf "${logs:?}"/*

echo "== mingw-i686: PE headers"
i686_images=0
while IFS= read -r -d '' exe; do
    i686_images=$((i686_images + 1))
    format=$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
    if [ "$format" = pei-i386 ]; then
        kit_pass "${exe#"$root"/} is $format"
    else
        kit_fail "${exe#"$root"/} is '${format:-not a PE image}', not pei-i386"
    fi
done < <(find build/mingw-i686 -name '*.exe' -not -path '*/CMakeFiles/*' -print0 | sort -z)
((i686_images > 0)) || kit_fail "mingw-i686 built no .exe"

# The dialog runs on a bare Windows: GUI subsystem, and only the system's own DLLs.
system_dlls='^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|msvcrt)\.dll$'
for preset in mingw-i686 mingw-x64; do
    exe=build/$preset/app/Kelvane.exe
    if [ ! -f "$exe" ]; then
        kit_fail "$exe was not built"
        continue
    fi
    headers=$(x86_64-w64-mingw32-objdump -p "$exe")
    dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
    foreign=$(grep -Ev "$system_dlls" <<<"$dlls")
    if grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" && [ -z "$foreign" ]; then
        kit_pass "$exe: Windows GUI subsystem, imports $(tr '\n' ' ' <<<"$dlls")"
    else
        kit_fail "$exe: not a GUI program of system DLLs only (imports: $(tr '\n' ' ' <<<"$dlls"))"
    fi
done

# --- wine prefix and the emulated device -------------------------------------

prefix=$root/build/mingw-x64/wineprefix
echo "== wine prefix $prefix"
kit_wine_prefix "$prefix" || kit_abort "wine prefix not created (see $logs/wineboot.log)"
kit_wine_server_boot

pty=
if kit_start_emulator sim; then
    pty=$KIT_SIM_PTY
    kit_pass "qv7730-sim on $pty"
else
    kit_fail "qv7730-sim did not start (see $logs/sim.err)"
fi

# COM1 to COM4 lead nowhere, so that the walk meets the device first on COM5.
if [ -n "$pty" ]; then
    ok=1
    kit_wine_map_dead_ports && kit_wine_map_port "$device_port" "$pty" || ok=0
    # The later devices' names from an earlier run would point at stale terminals.
    kit_wine_unmap_port "$second_port"
    kit_wine_unmap_port "$served_port"
    kit_wine_server_boot
    listed=$(kit_wine_listed_ports)
    echo "$listed" | sed -n 's/^ \{4\}/  /p'
    if ((ok)) && grep -q "REG_SZ *$device_port\$" <<<"$listed"; then
        kit_pass "$pty listed as $device_port"
    else
        kit_fail "$pty not listed as $device_port in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
        pty=
    fi
fi

# --- the x64 test executables --------------------------------------------------

echo "== mingw-x64: test executables under wine64"
[ -n "$pty" ] && export KELVANE_TEST_DEVICE_PORT=$device_port
kit_wine_gtests build/mingw-x64 '*_tests.exe'
((KIT_GTESTS_PROGRAMS > 0)) || kit_fail "mingw-x64 built no *_tests.exe"

# --- discovery through the registry ------------------------------------------

echo "== mingw-x64: kelvane-cli.exe probe under wine64"
cli=build/mingw-x64/cli/kelvane-cli.exe
if [ ! -f "$cli" ]; then
    kit_fail "$cli was not built"
elif [ -n "$pty" ]; then
    kit_wine_run "$cli" probe >"$logs/probe.out" 2>"$logs/probe.err"
    status=$?
    last=$(tr -d '\r' <"$logs/probe.out" | tail -n 1)
    if [ "$status" -eq 0 ] && [ "$last" = "$device_port" ]; then
        kit_pass "probe found the device on $last"
    else
        kit_fail "probe: exit $status, last line '$last' (want $device_port)"
        tr -d '\r' <"$logs/probe.err" | tail -n 5 | sed 's/^/        /'
    fi
fi

# --- what the ports carry -------------------------------------------------------

# The listen writes nothing, so the device still waits to be woken for the
# version query that follows.
echo "== mingw-x64: kelvane-cli.exe ports --listen and doctor under wine64"
if [ -f "$cli" ] && [ -n "$pty" ]; then
    kit_wine_run "$cli" ports --listen 0.5 --json >"$logs/listen.out" 2>"$logs/listen.err"
    status=$?
    heard=$(tr -d '\r' <"$logs/listen.out" | grep -c "\"port\":\"$device_port\",\"beacon\":true")
    if [ "$status" -eq 0 ] && [ "$heard" -eq 1 ]; then
        kit_pass "ports --listen heard the beacon on $device_port"
    else
        kit_fail "ports --listen: exit $status, no beacon on $device_port"
        tr -d '\r' <"$logs/listen.out" | sed 's/^/        /'
    fi
    kit_wine_run "$cli" --port "$device_port" doctor >"$logs/doctor.out" 2>"$logs/doctor.err"
    status=$?
    first=$(tr -d '\r' <"$logs/doctor.out" | head -n 1)
    if [ "$status" -eq 0 ] && [ "$first" = "$device_port: ok" ]; then
        kit_pass "doctor found $device_port fine"
    else
        kit_fail "doctor: exit $status, first line '$first' (want '$device_port: ok')"
        tr -d '\r' <"$logs/doctor.out" | sed 's/^/        /'
    fi
fi

# --- paths beyond the ANSI code page ---------------------------------------------

# A folder named in characters that the ANSI code page (1252 under wine in this
# locale) has not: the command line, the image's path and the console's text
# must carry them whole.
beyond_ansi=${logs#"$root"/}/固件
mkdir -p "$beyond_ansi"

echo "== mingw-x64: kelvane-cli.exe check of an image in $beyond_ansi under wine64"
if [ -f "$cli" ]; then
    kit_make_image "$beyond_ansi/fw-1.03.bin" 16 103
    full=$(windows_path "$root/$beyond_ansi/fw-1.03.bin")
    kit_wine_run "$cli" check "$full" >"$logs/check.out" 2>"$logs/check.err"
    status=$?
    shown=$(tr -d '\r' <"$logs/check.out")
    if [ "$status" -eq 0 ] && grep -qx 'outcome: IMG_VALID' <<<"$shown" &&
        grep -qx 'version: 1.03' <<<"$shown"; then
        kit_pass "check read $full: version 1.03"
    else
        kit_fail "check $full: exit $status (want 0, IMG_VALID, version 1.03)"
        sed 's/^/        /' <<<"$shown"
        tr -d '\r' <"$logs/check.err" | sed 's/^/        /'
    fi

    # On a console, as a user runs it: wine's console on a pseudo-terminal
    # (script) writes what the program's console shows, cursor moves and all.
    missing=$(windows_path "$root/$beyond_ansi/missing.bin")
    script -qec "$(printf '%q ' timeout 60 "$KIT_WINE" "$cli" check "$missing")" /dev/null \
        </dev/null >"$logs/check-console.out" 2>&1
    # Without the cursor moves and the line ends; spaces may come as moves.
    shown=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$logs/check-console.out" | tr -d '\r\n')
    wanted="cannot check '$missing'"
    if grep -qF "${wanted// /}" <<<"${shown// /}"; then
        kit_pass "the console shows $missing whole"
    else
        kit_fail "the console does not show $missing whole; it shows:"
        sed 's/^/        /' <<<"$shown"
    fi
fi

# --- the updater's dialog on the console ----------------------------------------

# The version query, then a download of whole blocks whose trailer (version
# 1.03, low byte first, then "ACFW") goes out in the last block: the emulator
# takes it as its new version, which the dialog reads after "Success Download!".
echo "== mingw-x64: kelvane-cli.exe version and download under wine64"
if [ -f "$cli" ] && [ -n "$pty" ]; then
    kit_wine_run "$cli" version >"$logs/version.out" 2>"$logs/version.err"
    status=$?
    last=$(tr -d '\r' <"$logs/version.out" | tail -n 1)
    if [ "$status" -eq 0 ] && [ "$last" = 1.02 ]; then
        kit_pass "version read $last"
    else
        kit_fail "version: exit $status, last line '$last' (want 1.02)"
        tr -d '\r' <"$logs/version.err" | tail -n 5 | sed 's/^/        /'
    fi

    # A relative path: the program's current folder is this one, under wine's
    # drive Z:. The image and its folder are named in characters beyond the
    # ANSI code page (1252 under wine in this locale), and so is the history's
    # folder; the download sends a private copy of the same name.
    image=$beyond_ansi/固件-1.03.bin
    history=$beyond_ansi/history.jsonl
    kit_make_image "$image" 16 103
    kit_wine_run "$cli" download --history "$history" "$image" \
        >"$logs/download.out" 2>"$logs/download.err"
    status=$?
    shown=$(tr -d '\r' <"$logs/download.out")
    last=$(tail -n 1 <<<"$shown")
    if [ "$status" -eq 0 ] && grep -qx 'Success Download!' <<<"$shown" &&
        grep -qx 'device version: 1.03' <<<"$shown" &&
        [ "$last" = "verified: the device now reports 1.03, the image's version" ]; then
        kit_pass "download of $image ended with '$last'"
    else
        kit_fail "download of $image: exit $status, last line '$last' (want 'Success Download!'," \
            "'device version: 1.03', then the version verified)"
        sed 's/^/        /' <<<"$shown"
        tr -d '\r' <"$logs/download.err" | tail -n 5 | sed 's/^/        /'
    fi
    # The record names the image by its whole path, in UTF-8 (JSON doubles
    # each backslash).
    whole=$(windows_path "$root/$image")
    recorded=$(grep -F "\"image\":\"${whole//\\/\\\\}\"" "$history" 2>/dev/null |
        grep -c '"result":"verified"')
    if [ "${recorded:-0}" -eq 1 ]; then
        kit_pass "the history in $history names $whole"
    else
        kit_fail "the history in $history: no verified record of $whole"
        [ -f "$history" ] && sed 's/^/        /' "$history"
    fi
    # The history's table names the image by its file's name.
    kit_wine_run "$cli" history --history "$history" >"$logs/history.out" 2>"$logs/history.err"
    status=$?
    rows=$(tr -d '\r' <"$logs/history.out" | grep -c ' 1\.02 -> 1\.03 *固件-1\.03\.bin [0-9a-f]* *verified ')
    if [ "$status" -eq 0 ] && [ "$rows" -eq 1 ]; then
        kit_pass "history read $history: one verified download of 固件-1.03.bin"
    else
        kit_fail "history --history $history: exit $status, $rows rows of a verified download" \
            "of 固件-1.03.bin (want 1)"
        tr -d '\r' <"$logs/history.out" | sed 's/^/        /'
        tr -d '\r' <"$logs/history.err" | sed 's/^/        /'
    fi
    # No database client in this build: importing into the database, syncing with it and
    # reading it say in one line where the file goes instead.
    db=postgresql://station@db.example.com/kelvane
    for use in import sync read; do
        if [ "$use" = import ]; then
            kit_wine_run "$cli" history import --history-db "$db" "$history" \
                >"$logs/$use.out" 2>"$logs/$use.err"
        elif [ "$use" = sync ]; then
            kit_wine_run "$cli" history sync --history-db "$db" --history "$history" \
                >"$logs/$use.out" 2>"$logs/$use.err"
        else
            kit_wine_run "$cli" history --history-db "$db" >"$logs/$use.out" 2>"$logs/$use.err"
        fi
        status=$?
        said=$(tr -d '\r' <"$logs/$use.err")
        if [ "$status" -eq 1 ] && [ "$(wc -l <"$logs/$use.err")" -eq 1 ] &&
            grep -q "this build keeps its history in the file only: copy the file" <<<"$said"; then
            kit_pass "history $use: this build keeps the history in the file only"
        else
            kit_fail "history $use: exit $status (want 1), want one line on the file-only build:"
            sed 's/^/        /' <<<"$said"
        fi
    done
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
    if kit_start_emulator sim2 && kit_wine_map_port "$second_port" "$KIT_SIM_PTY"; then
        second_pty=$KIT_SIM_PTY
        kit_wine_server_boot
        if kit_wine_port_listed "$second_port"; then
            kit_pass "second qv7730-sim on $second_pty listed as $second_port"
        else
            kit_fail "$second_pty not listed as $second_port in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
            second_pty=
        fi
    else
        kit_fail "second qv7730-sim did not start or was not mapped (see $logs/sim2.err)"
    fi
fi

# The private folders (the station's and its units' downloads') left in the
# prefix's temporary folders, one a line.
station_folders() {
    find "$WINEPREFIX/drive_c" -maxdepth 7 -type d -name 'kelvane-*' 2>/dev/null
}

if [ -n "$second_pty" ]; then
    station_folders | while IFS= read -r folder; do rm -rf "$folder"; done
    history=${logs#"$root"/}/station-history.jsonl
    rm -f "$history"
    # Versions neither device ran before: a version it ran already could not
    # confirm the download.
    # Each unit's copy keeps the name, beyond the ANSI code page like its folder.
    station_image=$beyond_ansi/固件-1.04.bin
    kit_make_image "$station_image" 16 104
    kit_wine_run "$cli" station --port "$device_port" --port "$second_port" --retries 2 \
        --history "$history" "$station_image" >"$logs/station.out" 2>"$logs/station.err"
    status=$?
    table=$(tr -d '\r' <"$logs/station.out")
    verified=$(grep -Ec "^($device_port|$second_port) .* verified +1\.0[23] +1\.04 +[0-9]+ *$" <<<"$table")
    lines=$(grep -c '"result":"verified"' "$history" 2>/dev/null)
    starts=$(grep -c '"result":"started"' "$history" 2>/dev/null)
    left=$(station_folders)
    # Each unit's start, then its end.
    if [ "$status" -eq 0 ] && [ "$verified" -eq 2 ] && [ "${lines:-0}" -eq 2 ] &&
        [ "${starts:-0}" -eq 2 ] && [ "$(wc -l <"$history")" -eq 4 ] && [ -z "$left" ]; then
        kit_pass "station verified $device_port and $second_port, two history records, copies removed"
    else
        kit_fail "station: exit $status, $verified of 2 units verified, ${lines:-0} of 2 history" \
            "lines verified, private folders left: ${left:-none}"
        sed 's/^/        /' <<<"$table"
        tr -d '\r' <"$logs/station.err" | tail -n 10 | sed 's/^/        /'
        [ -f "$history" ] && sed 's/^/        /' "$history"
    fi

    station_image=${logs#"$root"/}/firmware-1.05.bin
    kit_make_image "$station_image" 16 105
    kit_wine_run "$cli" station --json --port "$device_port" --port "$second_port" --retries 2 \
        --history "" "$station_image" >"$logs/station-json.out" 2>"$logs/station-json.err"
    status=$?
    summary_line=$(tr -d '\r' <"$logs/station-json.out" | grep '"event":"summary"')
    left=$(station_folders)
    if [ "$status" -eq 0 ] && grep -q '"ok":true' <<<"$summary_line" &&
        grep -q '"verified":2' <<<"$summary_line" && [ -z "$left" ]; then
        kit_pass "station --json: summary ok, 2 units verified, copies removed"
    else
        kit_fail "station --json: exit $status, summary '${summary_line:-none}'," \
            "private folders left: ${left:-none}"
        tr -d '\r' <"$logs/station-json.err" | tail -n 10 | sed 's/^/        /'
    fi
fi

# --- the station's page ------------------------------------------------------------

# A third emulator whose block acknowledgements come late, so that its unit is
# still downloading while curl, from this side of wine, reads the page and
# the stream of events and then presses "Stop" as the page does. As above,
# --retries lets the unit press "Start" again when wine misses the greeting's
# echo, which would otherwise end the station before the Stop.
echo "== mingw-x64: kelvane-cli.exe station --serve under wine64"
served_pty=
if [ -f "$cli" ] && [ -n "$pty" ]; then
    if kit_start_emulator sim3 --fault block-ack-late:250,from=2 &&
        kit_wine_map_port "$served_port" "$KIT_SIM_PTY"; then
        served_pty=$KIT_SIM_PTY
        kit_wine_server_boot
        if kit_wine_port_listed "$served_port"; then
            kit_pass "slow qv7730-sim on $served_pty listed as $served_port"
        else
            kit_fail "$served_pty not listed as $served_port in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
            served_pty=
        fi
    else
        kit_fail "slow qv7730-sim did not start or was not mapped (see $logs/sim3.err)"
    fi
fi

# What the station printed on its standard error, without wine's line ends.
served_err() {
    tr -d '\r' <"$logs/serve.err"
}

# The page's address from the station's line; waits up to SECONDS for it while
# the station runs. Empty when it never came.
page_address() {
    local seconds=$1 lead='station: the page is at ' found=
    for _ in $(seq $((seconds * 10))); do
        found=$(served_err | sed -n "s|^${lead}\\(http://.*/\\)\$|\\1|p" | head -n 1)
        [ -n "$found" ] && break
        kill -0 "$station_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$found"
}

# Waits up to SECONDS for a line matching the regular expression PATTERN in FILE.
await_line() {
    local file=$1 pattern=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        [ -f "$file" ] && tr -d '\r' <"$file" | grep -Eq "$pattern" && return 0
        sleep 0.1
    done
    return 1
}

# Waits up to SECONDS for a background process of this script to end by itself.
await_exit() {
    local pid=$1 seconds=$2
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# Ends a background process of this script, if it still runs.
end_process() {
    kill -TERM "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

if [ -n "$served_pty" ]; then
    history=${logs#"$root"/}/serve-history.jsonl
    rm -f "$history" "$logs"/serve*
    # At a quarter of a second a block, minutes long: far longer than the
    # requests below take, even on a busy machine.
    served_image=${logs#"$root"/}/firmware-1.06.bin
    kit_make_image "$served_image" 1024 106
    kit_wine_run "$cli" station --port "$served_port" --retries 3 --history "$history" \
        --serve 127.0.0.1:0 "$served_image" >"$logs/serve.out" 2>"$logs/serve.err" &
    station_pid=$!
    address=$(page_address 120)
    if [[ "$address" =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] && [ "${address##*:}" != 0/ ]; then
        kit_pass "station --serve 127.0.0.1:0 printed $address"
    else
        kit_fail "station --serve 127.0.0.1:0 printed no page address on a port of its own" \
            "(got '${address:-nothing}')"
        served_err | tail -n 10 | sed 's/^/        /'
        address=
    fi
fi

if [ -n "$served_pty" ] && [ -n "$address" ]; then
    page=$(curl -sS --max-time 30 -o "$logs/serve-page.html" -w '%{http_code} %{content_type}' \
        "$address" 2>"$logs/serve-curl.err")
    if [[ "$page" =~ ^200\ text/html ]] && [ -s "$logs/serve-page.html" ]; then
        kit_pass "GET / gave the page: $page"
    else
        kit_fail "GET /: '$page' (want 200 and text/html with a body)"
        sed 's/^/        /' "$logs/serve-curl.err"
    fi

    # The stream starts with every part of the state as it stands.
    curl -sS -N --max-time 300 -D "$logs/serve-events.head" -o "$logs/serve-events.body" \
        "${address}events" 2>>"$logs/serve-curl.err" &
    events_pid=$!
    if await_line "$logs/serve-events.body" '^event: unit$' 60 &&
        grep -qi '^content-type: text/event-stream' <(tr -d '\r' <"$logs/serve-events.head"); then
        kit_pass "GET /events streams text/event-stream with a unit event"
    else
        kit_fail "GET /events: no text/event-stream with a unit event within 60 s"
        tr -d '\r' <"$logs/serve-events.head" 2>/dev/null | sed 's/^/        /'
        head -c 2000 "$logs/serve-events.body" 2>/dev/null | sed 's/^/        /'
    fi

    # "Stop" as the page sends it: from its own origin.
    stopped=$(curl -sS --max-time 30 -X POST -H "Origin: ${address%/}" -o /dev/null \
        -w '%{http_code}' "${address}stop" 2>>"$logs/serve-curl.err")
    if [ "$stopped" = 204 ]; then
        kit_pass "POST /stop from the page's origin: 204"
    else
        kit_fail "POST /stop from the page's origin: '$stopped' (want 204)"
        sed 's/^/        /' "$logs/serve-curl.err"
    fi

    wait "$station_pid"
    status=$?
    interrupted=$(grep -F '"result":"interrupted"' "$history" 2>/dev/null |
        grep -cF "\"port\":\"$served_port\"")
    if [ "$status" -eq 130 ] && [ "${interrupted:-0}" -eq 1 ] && [ -f "$history" ] &&
        [ "$(wc -l <"$history")" -eq 2 ]; then
        kit_pass "the page's Stop ended the station with status 130, its unit recorded interrupted"
    else
        kit_fail "after the page's Stop: exit $status (want 130), ${interrupted:-0} of 1 history" \
            "lines of $served_port interrupted"
        tr -d '\r' <"$logs/serve.out" | sed 's/^/        /'
        served_err | tail -n 10 | sed 's/^/        /'
        [ -f "$history" ] && sed 's/^/        /' "$history"
    fi

    # The stream ends with the station, its last state sent.
    if await_line "$logs/serve-events.body" '^event: summary$' 30 && await_exit "$events_pid" 30; then
        kit_pass "the stream sent the summary and ended with the station"
    else
        kit_fail "the stream did not send the summary and end with the station"
        tail -c 2000 "$logs/serve-events.body" 2>/dev/null | sed 's/^/        /'
    fi
    end_process "$events_pid"
elif [ -n "$served_pty" ]; then
    end_process "$station_pid"
fi

kit_summary
kit_status
