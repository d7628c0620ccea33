#!/usr/bin/env bash
# Builds the fuzz preset and runs libFuzzer targets over copies of their seed
# corpora (fuzz/corpus/TARGET/; a target is every folder there), so that a run
# adds nothing to the repository. Prints, per target, the executions, the
# executions per second and the coverage libFuzzer reached. A crash or a broken
# promise fails the run; its input is kept under build/fuzz/artifacts/ (or
# build/fuzz-long/artifacts/).
#
# usage: bash scripts/fuzz-smoke.sh [--seconds S | --runs N] [--jobs J] [--long] [TARGET]...
#   --seconds S  run each target for S seconds (default: $FUZZ_SECONDS, else 10)
#   --runs N     run each target for N executions instead (the figures)
#   --jobs J     that many fuzzing processes a target, sharing its corpus (default 1)
#   --long       the fuzz-long preset's build: optimised, UBSan without ASan,
#                several times faster, for long runs
#   TARGET       only these targets (default: every one)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

limit=(-max_total_time="${FUZZ_SECONDS:-10}")
jobs=1
preset=fuzz
targets=()
while (($#)); do
  case $1 in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --long) preset=fuzz-long; shift ;;
    -*)
      echo "usage: bash scripts/fuzz-smoke.sh [--seconds S | --runs N] [--jobs J] [--long] [TARGET]..." >&2
      exit 2
      ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

cmake --preset "$preset" >/dev/null || exit 1
cmake --build --preset "$preset" -j 2 --target "${targets[@]/%/_fuzz}" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Speed: no allocation stacks kept and no quarantine (a saved input replays
# with ASan's full reports), and the plain schedule: the entropic one costs
# the device target, whose runs cover tens of thousands of features, most of
# its time.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0}
# A report of UBSan ends the run as a crash would, with the input kept.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
schedule=(-entropic=0 -timeout=30)
mkdir -p "build/$preset/artifacts"

# The executions a libFuzzer log reached: the count of its last progress line.
log_executions() {
  grep -E '^#[0-9]+' "$1" | sed -E 's/^#([0-9]+).*/\1/' | sort -n | tail -n 1
}

# One target: its corpus copied, its log kept; prints its figures.
run_target() {
  local target=$1 corpus=$work/$1 log=$work/$1.log status started
  local binary=$PWD/build/$preset/fuzz/${target}_fuzz artifacts=$PWD/build/$preset/artifacts/
  mkdir -p "$corpus"
  cp -r "fuzz/corpus/$target/." "$corpus/"
  started=$SECONDS
  local executions=0 job_log
  if ((jobs > 1)); then
    # Each job runs the limit on its own, in a process of its own (fuzz-J.log
    # in the working folder); their corpus is shared.
    (cd "$work" && TMPDIR=$work "$binary" "${limit[@]}" "${schedule[@]}" -jobs="$jobs" -workers="$jobs" \
      -artifact_prefix="$artifacts" "$corpus") >"$log" 2>&1
    status=$?
    for job_log in "$work"/fuzz-*.log; do
      executions=$((executions + $(log_executions "$job_log")))
      cat "$job_log" >>"$log"
    done
    rm -f "$work"/fuzz-*.log
  else
    TMPDIR=$work "$binary" "${limit[@]}" "${schedule[@]}" -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1
    status=$?
    executions=$(log_executions "$log")
  fi
  # libFuzzer's last progress line: "#N DONE cov: C ft: F corp: ... exec/s: E ..."
  local last coverage features seconds rate
  last=$(grep -E '^#[0-9]+' "$log" | sort -t' ' -k1.2n | tail -n 1)
  coverage=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  features=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  seconds=$((SECONDS - started))
  rate=$((${executions:-0} / (seconds > 0 ? seconds : 1)))
  printf 'fuzz: %-16s %11s executions in %5d s, %6d exec/s, coverage %s edges, %s features\n' \
    "$target" "${executions:-0}" "$seconds" "$rate" "${coverage:-?}" "${features:-?}"
  if ((status != 0)); then
    echo "fuzz: $target failed (exit $status); the end of its log:"
    grep -v '^#' "$log" | tail -n 30
    return 1
  fi
}

passed=0
failed=0
for target in "${targets[@]}"; do
  if run_target "$target"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
