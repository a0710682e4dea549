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
