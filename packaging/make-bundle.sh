#!/usr/bin/env bash
# Builds an unpacked bundle: make-bundle.sh <velto-presenter executable> <output folder>
# The folder is made afresh; an existing folder is replaced only when it is a
# bundle already (or empty), never another folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
executable=$1
out=$2

if [ -e "$out" ] || [ -L "$out" ]; then
  if [ -f "$out/.velto-presenter-bundle.json" ] || [ -z "$(ls -A "$out" 2>/dev/null)" ]; then
    rm -rf -- "$out"
  else
    echo "make-bundle.sh: $out exists and is not a bundle" >&2
    exit 1
  fi
fi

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
