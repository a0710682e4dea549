#!/bin/sh
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a bounded time on a scratch copy of its seed corpus. Any crash,
# hang, leak or sanitizer report makes the script fail.
#
# Usage: scripts/fuzz.sh [seconds per target, default 30]
# VELTO_WERROR=ON makes every compiler warning an error (scripts/test.sh).
set -eu

seconds="${1:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELTO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${VELTO_FUZZ_JOBS:-4}"

CC="${CC:-clang}" CXX="${CXX:-clang++}" cmake -S "$root" -B "$build" -G Ninja \
  -DVELTO_FUZZ=ON -DVELTO_WERROR="${VELTO_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

status=0
for seeds in "$root"/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: no binary for corpus $target" >&2
    status=1
    continue
  fi
  # New inputs go to a scratch folder so the seed corpus in the tree stays small.
  work="$(mktemp -d)"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$artifacts"
  echo "fuzz: $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$work" "$seeds"; then
    echo "fuzz: $target FAILED (artifacts in $artifacts)" >&2
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
