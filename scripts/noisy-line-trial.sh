#!/usr/bin/env bash
# Downloads over a noisy line, to see what the verdicts say against what the
# device got: RUNS downloads of an image of BLOCKS blocks into qv7730-sim with
# host bytes flipped at RATE a byte, each compared with what a clean line leaves.
#
# usage: bash scripts/noisy-line-trial.sh RATE RUNS BLOCKS [RETRIES]
#   e.g. bash scripts/noisy-line-trial.sh 0.001 30 64
# Uses the native build (cmake --preset native && cmake --build --preset native).
set -uo pipefail
cd "$(dirname "$0")/.."

if (($# < 3)); then
    echo "usage: bash scripts/noisy-line-trial.sh RATE RUNS BLOCKS [RETRIES]" >&2
    exit 2
fi
rate=$1 runs=$2 blocks=$3 retries=${4:-0}
cli=$PWD/build/native/cli/kelvane-cli
sim=$PWD/build/native/tools/qv7730-sim
if [ ! -x "$cli" ] || [ ! -x "$sim" ]; then
    echo "noisy-line-trial: build the native preset first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
python3 -c "
import sys
b = bytearray((i * 7 + 1) & 255 for i in range($blocks * 256 - 6))
b += bytes([0x03, 0x01]) + b'ACFW'
open('image.bin', 'wb').write(b)"

# One download; prints the crc32 the emulator says it holds, the result on r.json.
download() {
    "$sim" "$@" >sim.out 2>/dev/null &
    local pid=$!
    local port=""
    for _ in $(seq 50); do
        port=$(head -n 1 sim.out 2>/dev/null)
        [ -n "$port" ] && break
        sleep 0.1
    done
    "$cli" --port "$port" download --json --retries "$retries" --history "" image.bin >r.json 2>/dev/null
    kill "$pid"
    wait "$pid" 2>/dev/null
    grep -o 'crc32 [0-9a-f]*' sim.out | tail -n 1
}

clean=$(download)
verified=0 retried=0 verified_damaged=0 noisy=0 other=0 damaged=0
for _ in $(seq "$runs"); do
    held=$(download --noise "flip-to-device=$rate")
    result=$(tail -n 1 r.json)
    bad=0
    [ -n "$held" ] && [ "$held" != "$clean" ] && bad=1
    damaged=$((damaged + bad))
    if grep -q '"verified":true' <<<"$result"; then
        verified=$((verified + 1))
        grep -q '"attempts":1[,}]' <<<"$result" || retried=$((retried + 1))
        verified_damaged=$((verified_damaged + bad))
    elif grep -q '"failed_step":"noisy-line"' <<<"$result"; then
        noisy=$((noisy + 1))
    else
        other=$((other + 1))
    fi
done
echo "rate $rate, $runs runs of $blocks blocks, --retries $retries: $verified verified" \
    "($retried after a retry, $verified_damaged of them damaged), $noisy noisy-line," \
    "$other failed at another step; $damaged left the device damaged"
