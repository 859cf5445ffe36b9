#!/usr/bin/env bash
# Fails when a C++ file of the project deviates from .clang-format. `--fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*: (warning|error):' "$report" | cut -d: -f1 | sort -u |
    sed 's/^/format: differs from .clang-format: /'
  echo "format: run 'bash tools/scripts/check-format.sh --fix' and commit the result"
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
