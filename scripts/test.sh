#!/usr/bin/env bash
# Every test: native build, both sanitizer builds, the Windows builds (x64 test
# suite and probe under wine64, i686 compiled and checked), the dialogs end to
# end, the packages and a short fuzz run. Ends with the time each stage took.
#
# usage: bash scripts/test.sh [--quick]
#   --quick  the working loop: builds the native preset and runs its unit tests
#            (those labelled `unit`: virtual time, files, offscreen widgets)
set -uo pipefail
cd "$(dirname "$0")/.."

quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

passed=0
failed=0
failures=()
stage_names=()
stage_seconds=()

# Notes how long a stage took since the one before it ended, for the table at the end.
stage_started=$SECONDS
end_stage() {
  stage_names+=("$1")
  stage_seconds+=($((SECONDS - stage_started)))
  stage_started=$SECONDS
}

print_stage_table() {
  local i total=0
  echo
  printf '%-22s %8s\n' stage seconds
  for i in "${!stage_names[@]}"; do
    printf '%-22s %8d\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
    total=$((total + stage_seconds[i]))
  done
  printf '%-22s %8d\n' total "$total"
}

bash scripts/setup.sh || exit 1
end_stage setup

# Runs one ctest preset (further arguments go to ctest) and adds its counts to the totals.
run_ctest_preset() {
  local preset=$1 log
  log=$(mktemp)
  echo "== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    end_stage "$preset build"
    failures+=("$preset: build")
    failed=$((failed + 1))
    return
  fi
  end_stage "$preset build"
  echo "== $preset: tests"
  ctest --preset "$preset" -j2 --timeout 300 "${@:2}" 2>&1 | tee "$log"
  end_stage "$preset tests"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failures+=("$preset: no test ran")
    failed=$((failed + 1))
  else
    local total bad
    bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.*tests failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    ((bad == 0)) || failures+=("$preset: $bad failed")
  fi
  rm -f "$log"
}

# Runs a script that ends with a 'N passed, N failed' line and adds its counts.
run_counted_script() {
  local name=$1 script=$2 log
  log=$(mktemp)
  echo "== $name"
  bash "$script" "${@:3}" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  end_stage "$name"
  local line
  line=$(grep -E '^[a-z-]*:? ?[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/.*\b([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.*\b([0-9]+) failed.*/\1/' <<<"$line")))
  fi
  if [ "$status" -ne 0 ]; then
    failures+=("$name: exit $status")
    [ -n "$line" ] || failed=$((failed + 1))
  fi
  rm -f "$log"
}

# Tells the totals and exits with the run's outcome.
finish() {
  print_stage_table
  echo
  if ((${#failures[@]})); then
    printf 'FAILED: %s\n' "${failures[@]}"
  fi
  echo "all: $passed passed, $failed failed"
  ((failed == 0 && ${#failures[@]} == 0))
  exit
}

if ((quick)); then
  run_ctest_preset native -L unit
  finish
fi

for preset in native asan tsan; do
  run_ctest_preset "$preset"
done
[ -f scripts/test-windows.sh ] && run_counted_script windows scripts/test-windows.sh
[ -f scripts/test-windows-gui.sh ] && run_counted_script windows-gui scripts/test-windows-gui.sh
[ -f scripts/test-qt-gui.sh ] && run_counted_script qt-gui scripts/test-qt-gui.sh
[ -f scripts/package.sh ] && run_counted_script package scripts/package.sh --quick
[ -f scripts/fuzz-smoke.sh ] && run_counted_script fuzz scripts/fuzz-smoke.sh
finish
