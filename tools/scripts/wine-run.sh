#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest. Wine's own service and desktop processes may
# outlive the program and would keep ctest's output pipe open, so the program writes to a file
# that is shown once it has ended. Wine's diagnostics ("fixme:", "err:") are left out.
#   wine-run.sh <wine> <program.exe> [arguments...]
set -uo pipefail
wine="$1"; shift
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$wine" "$@" </dev/null >"$out" 2>&1
rc=$?
grep -avE '^[0-9a-f]{4}:(fixme|err|warn):' "$out" || true
exit "$rc"
