#!/usr/bin/env bash
# Formats every C and C++ file of the tree with clang-format 14 and the
# tree's .clang-format, or with --check lists the files that differ from it
# and exits 1 when there are any (test-all runs the check).
#   format.sh [--check]
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
format=clang-format-14
command -v "$format" >/dev/null || { echo "format.sh: $format is missing (scripts/install-deps.sh check)" >&2; exit 2; }

cd "$root" || exit 2
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if [ "${1:-}" = --check ]; then
  status=0
  for file in "${files[@]}"; do
    if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
      echo "format.sh: $file is not formatted (scripts/format.sh formats it)"
      status=1
    fi
  done
  exit "$status"
fi
"$format" -i "${files[@]}"
