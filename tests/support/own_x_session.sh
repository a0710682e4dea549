#!/usr/bin/env bash
# Runs a test program that changes the X server's monitors (xrandr) in an X
# session of its own (the end-to-end harness's: Xorg with two monitors,
# openbox, a private bus), so that it can run beside the other tests, none of
# which then sees a monitor vanish. Listing the program's tests needs no
# session.
set -euo pipefail
for argument in "$@"; do
  if [[ $argument == --gtest_list_tests ]]; then exec "$@"; fi
done
exec python3 "$(dirname "$0")/../e2e/harness.py" -- "$@"
