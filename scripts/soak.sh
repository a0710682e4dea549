#!/usr/bin/env bash
# Runs the whole test suite N times in a row, as scripts/test.sh's first
# ctest does (the build folder's tests, in the real X session, -j $(nproc)),
# and prints each run's failed tests and wall time, then a summary. Exits
# non-zero when any run failed. Build first (scripts/test.sh or
# scripts/build.sh build).
#
#   scripts/soak.sh N [--busy] [--asan] [-- CTEST_ARGS...]
#
#   --busy   runs one busy loop per core beside the suite, started and
#            stopped by this script (by their process ids, also when it is
#            interrupted)
#   --asan   runs the unit tests of the sanitizer build (build-asan) instead,
#            as scripts/test.sh's second ctest does
#   CTEST_ARGS are added to each ctest call (e.g. -R PageProcess)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/soak.sh N [--busy] [--asan] [-- CTEST_ARGS...]" >&2
  exit 2
}

[[ $# -ge 1 && $1 =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
busy=0
asan=0
extra=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --busy) busy=1 ;;
    --asan) asan=1 ;;
    --)
      shift
      extra=("$@")
      break
      ;;
    *) usage ;;
  esac
  shift
done

jobs=$(nproc)
build=build
args=(--output-on-failure -j "$jobs")
environment=()
if [[ $asan -eq 1 ]]; then
  build="build-asan"
  args+=(-L unit)
  environment=(ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1)
fi
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "soak: no tests in $build: build it first (scripts/test.sh)" >&2
  exit 2
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/velto-soak.XXXXXX")
busy_pids=()
suite_pid=
stop_busy() {
  local pid
  # The suite's X session stops what it started when it gets SIGTERM.
  if [[ -n $suite_pid ]]; then
    kill "$suite_pid" 2>/dev/null || true
    wait "$suite_pid" 2>/dev/null || true
    suite_pid=
  fi
  for pid in "${busy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${busy_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT
trap 'stop_busy; exit 143' TERM HUP

if [[ $busy -eq 1 ]]; then
  for _ in $(seq "$jobs"); do
    (while :; do :; done) &
    busy_pids+=($!)
  done
  echo "soak: $jobs busy loops beside the suite (pids ${busy_pids[*]})"
fi

failed_runs=0
walls=()
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  started=$(date +%s.%N)
  status=0
  # In the background, so that a signal to this script is handled at once.
  env "${environment[@]}" scripts/with-x-session.sh \
    ctest --test-dir "$build" "${args[@]}" "${extra[@]}" >"$log" 2>&1 &
  suite_pid=$!
  wait "$suite_pid" || status=$?
  suite_pid=
  wall=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  walls+=("$wall")
  # ctest's list of failed tests: "  <number> - <name> (<why>)".
  failures=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]\+ - \(.*\)$/\1/p' "$log")
  if [[ $status -ne 0 ]]; then
    failed_runs=$((failed_runs + 1))
    echo "run $run/$runs: FAILED in $wall s (log: $log)"
    if [[ -n $failures ]]; then
      while IFS= read -r name; do echo "  $name"; done <<<"$failures"
    else
      echo "  ctest ended with code $status: $(tail -n 1 "$log")"
    fi
  else
    echo "run $run/$runs: passed in $wall s"
  fi
done

stop_busy
echo "soak: $((runs - failed_runs)) of $runs runs passed; wall times: ${walls[*]} s; logs in $logs"
[[ $failed_runs -eq 0 ]]
