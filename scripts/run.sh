#!/usr/bin/env bash
# The updater's main job against the built-in device emulator: builds the tools,
# starts qv7730-sim on a pseudo-terminal at the line's real pace, makes a small
# firmware image (64 blocks, version 1.03) and lets kelvane-cli download it as
# the updater's dialog does: the device's version before, the progress, and the
# device's new version after. Arguments go to the emulator (--fault silent).
# It builds the dialog too, and ends by saying how to start it, where the
# programs are and the line that puts them on PATH.
# It installs only what building and running need, not the test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/demo.sh
source scripts/lib/demo.sh

bash scripts/setup.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j2

build=build/run
work=$(mktemp -d)
# The emulator is stopped here only when the run ends before it was (its pid is
# cleared once it has been); a kill of no pid would fail and, under set -e,
# become the script's exit status.
trap 'if [ -n "${DEMO_SIM_PID:-}" ]; then kill "$DEMO_SIM_PID" 2>/dev/null || true; wait "$DEMO_SIM_PID" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
demo_start_emulator "$build/tools/qv7730-sim" "$work/sim.out" "$@" ||
  { echo "run: the emulator did not start" >&2; exit 1; }
port=$DEMO_PORT
echo "run: device emulator on /dev/$port"

image=$work/firmware-1.03.bin
made=$("$build/tools/qv7730-sim" --make-image "$image" --version 1.03 --blocks 64)
echo "run: image $made"

# The demonstration keeps a history of its own: the user's real one is left alone.
status=0
"$build/cli/kelvane-cli" --port "$port" download --history "$work/history.jsonl" "$image" || status=$?
if [ -s "$work/history.jsonl" ]; then
  echo "run: the download's history lines, its start and its end (in a history of the demonstration's own):"
  cat "$work/history.jsonl"
fi
# The emulator's closing line comes before the directions, not after them.
kill "$DEMO_SIM_PID"
wait "$DEMO_SIM_PID" || true
DEMO_SIM_PID=
echo
echo "run: the dialog is built too; on a desktop, this starts it on an emulator of its own:"
echo "  bash scripts/run-dialog.sh"
echo "run: the programs are in $build: cli/kelvane-cli, tools/qv7730-sim, app/kelvane;"
echo "run: this line puts them on PATH in this shell (README.md, \"Try it on the emulator\"):"
echo "  export PATH=\"$PWD/$build/cli:$PWD/$build/tools:$PWD/$build/app:\$PATH\""
exit "$status"
