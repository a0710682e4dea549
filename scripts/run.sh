#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velto Presenter with the given
# arguments (a presentation link or a velto-present:// link, or nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
exec build/velto-presenter "$@"
