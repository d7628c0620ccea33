#!/usr/bin/env bash
# Runs the native test suite ROUNDS times while other work keeps every core
# busy, and counts the failures of each test: a test that fails only on a busy
# machine shows up here, not later in someone else's red run.
#
# usage: bash scripts/stress-tests.sh [ROUNDS] [-- CTEST_ARGS...]
#   ROUNDS      how many times the suite runs (default 10)
#   CTEST_ARGS  passed to ctest, e.g. -L realtime to run the real-time tests only
# Environment: STRESS_LOAD  busy loops to run beside the suite (default: one a core)
# Ends with 'stress: N passed, N failed' (rounds); exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

rounds=10
if [ $# -gt 0 ] && [ "$1" != -- ]; then
    rounds=$1
    shift
fi
[ "${1:-}" = -- ] && shift
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash scripts/stress-tests.sh [ROUNDS] [-- CTEST_ARGS...]" >&2
    exit 2
fi
load=${STRESS_LOAD:-$(nproc)}

bash scripts/setup.sh || exit 1
echo "== native: configure and build"
cmake --preset native >/dev/null && cmake --build --preset native || exit 1

loaders=()
stop_load() {
    ((${#loaders[@]})) && kill "${loaders[@]}" 2>/dev/null
    wait 2>/dev/null
}
trap stop_load EXIT
for _ in $(seq "$load"); do
    (while :; do :; done) &
    loaders+=($!)
done
echo "== $load busy loops beside the suite, $rounds rounds"

declare -A failures_of=()
good_rounds=0
bad_rounds=0
log=$(mktemp)
for round in $(seq "$rounds"); do
    started=$SECONDS
    ctest --preset native -j2 --timeout 300 "$@" >"$log" 2>&1
    status=$?
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1)
    echo "round $round: ${summary:-no summary (exit $status)} in $((SECONDS - started)) s"
    # ctest's closing list: "	 12 - Suite.Name (Failed)".
    failed_names=$(sed -n '/The following tests FAILED:/,$p' "$log" |
        sed -n -E 's/^[[:space:]]*[0-9]+ - (.*) \([A-Za-z ]+\)$/\1/p')
    if [ "$status" -eq 0 ]; then
        good_rounds=$((good_rounds + 1))
    else
        bad_rounds=$((bad_rounds + 1))
        cp "$log" "build/native/stress-round-$round.log"
        echo "  its log: build/native/stress-round-$round.log"
    fi
    while IFS= read -r name; do
        [ -n "$name" ] || continue
        failures_of[$name]=$((${failures_of[$name]:-0} + 1))
        echo "  failed: $name"
    done <<<"$failed_names"
done
rm -f "$log"

echo
if ((${#failures_of[@]})); then
    echo "failures per test over $rounds rounds:"
    for name in "${!failures_of[@]}"; do
        printf '%4d  %s\n' "${failures_of[$name]}" "$name"
    done | sort -rn
else
    echo "no test failed in $rounds rounds"
fi
echo "stress: $good_rounds passed, $bad_rounds failed"
((bad_rounds == 0))
