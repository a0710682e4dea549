#!/usr/bin/env bash
# Builds an unpacked bundle: make-bundle.sh <velto-presenter executable> <output folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
executable=$1
out=$2
mkdir -p "$out/runtime/usr/bin"
install -m 0755 "$here/Velto-Presenter" "$out/Velto-Presenter"
install -m 0755 "$here/AppRun" "$out/runtime/AppRun"
install -m 0755 "$executable" "$out/runtime/usr/bin/velto-presenter"
install -m 0644 "$here/velto-presenter-bundle.json" "$out/.velto-presenter-bundle.json"
# The application library the executable loads once it runs as the first
# copy: the build puts it next to the executable, the bundle beside usr/bin.
mkdir -p "$out/runtime/usr/lib/velto-presenter"
install -m 0644 "$(dirname "$executable")/libvelto-presenter-ui.so" \
  "$out/runtime/usr/lib/velto-presenter/libvelto-presenter-ui.so"
