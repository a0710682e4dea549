#!/usr/bin/env bash
# Runs a command inside the real X session that the tests use: an Xorg server
# with the dummy driver and two 1920x1080 monitors (DUMMY0 primary at 0,0;
# DUMMY1 at 1920,0), openbox, and a private session bus. The session is the
# end-to-end harness's (tests/e2e/harness.py); the command keeps this HOME,
# these folders and these standard streams. Everything started for the
# session is stopped again when the command ends or this script is stopped,
# and the command's exit code is this script's.
set -euo pipefail
exec python3 "$(dirname "$0")/../tests/e2e/harness.py" -- "$@"
