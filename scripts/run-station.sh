#!/usr/bin/env bash
# A station of several devices: builds the tools, starts UNITS (default 4)
# qv7730-sim emulators, each on a pseudo-terminal of its own at the line's real
# pace, makes a firmware image (256 blocks, version 1.03) and lets
# kelvane-cli station download it into all of them at once: each unit's
# progress while it runs, the table of results at the end, then the lines the
# station added to its history, and last each emulator's closing lines.
# Further arguments go to every emulator (e.g. --fault silent).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/demo.sh
source scripts/lib/demo.sh

units=4
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  units=$1
  shift
fi
[ "$units" -ge 1 ] || { echo "run-station: UNITS must be 1 or more" >&2; exit 2; }

bash scripts/setup.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j2 --target kelvane-cli qv7730-sim

build=build/run
work=$(mktemp -d)
sim_pids=()
stop_emulators() {
  for pid in "${sim_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${sim_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  sim_pids=()
}
trap 'stop_emulators; rm -rf "$work"' EXIT

ports=()
names=()
# Each emulator's standard error goes to a log of its own: written straight to
# the terminal, the lines of several emulators (and the station's) would cut
# into each other.
for unit in $(seq "$units"); do
  started=0
  demo_start_emulator "$build/tools/qv7730-sim" "$work/sim-$unit.out" "$@" \
    2>"$work/sim-$unit.err" || started=$?
  sim_pids+=("$DEMO_SIM_PID")
  if ((started != 0)); then
    echo "run-station: emulator $unit did not start" >&2
    cat "$work/sim-$unit.err" >&2
    exit 1
  fi
  ports+=(--port "$DEMO_PORT")
  names+=("$DEMO_PORT")
done
echo "run-station: $units device emulators on ${names[*]}"

image=$work/firmware-1.03.bin
demo_image "$image" 256
echo "run-station: image $image ($(wc -c <"$image") bytes)"

status=0
"$build/cli/kelvane-cli" "${ports[@]}" station --history "$work/history.jsonl" "$image" || status=$?
if [ -s "$work/history.jsonl" ]; then
  echo "run-station: the history's new lines:"
  cat "$work/history.jsonl"
fi
stop_emulators
for unit in $(seq "$units"); do
  while IFS= read -r line; do
    echo "run-station: emulator on ${names[unit - 1]}: $line"
  done <"$work/sim-$unit.err"
done
exit "$status"
