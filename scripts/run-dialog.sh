#!/usr/bin/env bash
# The updater's dialog on the Linux desktop against the built-in device
# emulator: builds kelvane and qv7730-sim (as scripts/run.sh does), makes a
# firmware image to pick (build/run/firmware-1.03.bin, 64 blocks), starts the
# emulator on a pseudo-terminal at the line's real pace and kelvane on its port.
# Closing the dialog stops the emulator. Arguments go to the emulator
# (e.g. --fault silent, --version 259).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/demo.sh
source scripts/lib/demo.sh

bash scripts/setup.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j2 >/dev/null

build=build/run
work=$(mktemp -d)
trap 'kill "${DEMO_SIM_PID:-}" 2>/dev/null; wait "${DEMO_SIM_PID:-}" 2>/dev/null; rm -rf "$work"' EXIT
demo_start_emulator "$build/tools/qv7730-sim" "$work/sim.out" "$@" ||
  { echo "run-dialog: the emulator did not start" >&2; exit 1; }

image=$build/firmware-1.03.bin
demo_image "$image" 64
echo "run-dialog: device emulator on /dev/$DEMO_PORT; pick $image in the dialog to download it"
"$build/app/kelvane" --port "$DEMO_PORT"
