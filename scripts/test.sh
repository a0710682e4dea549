#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the unit
# and end-to-end tests (ctest) inside a real X session with two monitors, a
# window manager and a session bus; the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer; and each fuzzer for 30 s.
# Every build treats a compiler warning as an error, and a Release build is
# compiled too (not run): some of g++'s warnings only come with -O3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
scripts/build.sh build -DVELTO_WERROR=ON
scripts/with-x-session.sh ctest --test-dir build --output-on-failure -j "$jobs"

scripts/build.sh build-asan -DVELTO_WERROR=ON -DVELTO_SANITIZE=ON -DVELTO_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  scripts/with-x-session.sh ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

scripts/build.sh build-release -DVELTO_WERROR=ON -DCMAKE_BUILD_TYPE=Release

VELTO_WERROR=ON scripts/fuzz.sh 30
