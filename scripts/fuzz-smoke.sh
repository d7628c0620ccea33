#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target briefly over its seed
# corpus (copied, so that the run adds nothing to the repository). A crash or a
# broken promise fails the run; its input is kept under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target check_image_fuzz -j 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" build/fuzz/artifacts
cp fuzz/corpus/* "$work/corpus/"

# TMPDIR: the target writes each input to a scratch file there.
if TMPDIR="$work" build/fuzz/fuzz/check_image_fuzz -max_total_time="$seconds" \
    -artifact_prefix=build/fuzz/artifacts/ "$work/corpus"; then
  echo "fuzz: 1 passed, 0 failed"
else
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
