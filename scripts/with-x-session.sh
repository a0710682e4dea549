#!/usr/bin/env bash
# Runs a command inside a real X session: an Xorg server with the dummy
# driver and two 1920x1080 monitors (DUMMY0 primary at 0,0; DUMMY1 at
# 1920,0), openbox, and a private session bus. Everything started here is
# stopped again when the command ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d /tmp/velto-x.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

display=""
for n in $(seq 60 99); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
done
[[ -n $display ]] || { echo "no free X display number" >&2; exit 1; }

Xorg ":$display" -config "$root/tests/e2e/xorg.conf" -logfile "$tmp/xorg.log" -noreset \
  >"$tmp/xorg.out" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 1 100); do
  if xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xorg did not start; see its log:" >&2; cat "$tmp/xorg.log" >&2; exit 1; }

xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary
xrandr --addmode DUMMY1 1920x1080 2>/dev/null || true
xrandr --output DUMMY1 --mode 1920x1080 --pos 1920x0
# A full query makes the server probe its outputs again: without it GTK,
# which reads the cached screen resources, still lists DUMMY0 alone.
xrandr >/dev/null

openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)

export GSETTINGS_SCHEMA_DIR=${GSETTINGS_SCHEMA_DIR:-/usr/share/glib-2.0/schemas}
set +e
dbus-run-session -- "$@"
status=$?
set -e
exit $status
