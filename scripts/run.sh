#!/usr/bin/env bash
# The updater's main job against the built-in device emulator: builds the tools,
# starts qv7730-sim on a pseudo-terminal at the line's real pace, makes a small
# firmware image (64 blocks, version 1.03) and lets kelvane-cli download it as
# the updater's dialog does: the device's version before, the progress, and the
# device's new version after. Arguments go to the emulator (--fault silent).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target kelvane-cli qv7730-sim

build=build/native
work=$(mktemp -d)
"$build/tools/qv7730-sim" --pace "$@" >"$work/sim.out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
port=$(head -n 1 "$work/sim.out")
[ -n "$port" ] || { echo "run: the emulator did not start" >&2; exit 1; }
echo "run: device emulator on /dev/$port"

# The image is whole blocks, so that its trailer (version 1.03, low byte first,
# then "ACFW") goes out in the last block and the emulator takes it as its new version.
image=$work/firmware-1.03.bin
{
  head -c $((64 * 256 - 6)) /dev/urandom
  printf '\x67\x00ACFW'
} >"$image"
echo "run: image $image ($(wc -c <"$image") bytes)"

# The demonstration keeps a history of its own: the user's real one is left alone.
status=0
"$build/cli/kelvane-cli" --port "$port" download --history "$work/history.jsonl" "$image" || status=$?
if [ -s "$work/history.jsonl" ]; then
  echo "run: the download's history line (in a history of the demonstration's own):"
  cat "$work/history.jsonl"
fi
exit "$status"
