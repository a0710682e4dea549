#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from the layout that the
# project's .clang-format gives it. Fix with: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find platform src tests bench fuzz -name '*.cpp' -o -name '*.h')
if ((${#files[@]} == 0)); then
  mapfile -t files < <(find platform src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \))
fi
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
