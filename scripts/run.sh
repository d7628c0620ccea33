#!/usr/bin/env bash
# The updater's main job against the built-in device emulator: builds the tools,
# starts qv7730-sim on a pseudo-terminal and lets kelvane-cli find and greet it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target kelvane-cli qv7730-sim

build=build/native
sim_out=$(mktemp)
"$build/tools/qv7730-sim" "$@" >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$sim_out"' EXIT

for _ in $(seq 100); do
  [ -s "$sim_out" ] && break
  sleep 0.05
done
port=$(head -n 1 "$sim_out")
[ -n "$port" ] || { echo "run: the emulator did not start" >&2; exit 1; }
echo "run: device emulator on /dev/$port"

"$build/cli/kelvane-cli" --port "$port" probe
