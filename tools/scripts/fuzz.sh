#!/usr/bin/env bash
# Builds the libFuzzer target of the link parser and the text validators with clang++ in its own
# folder and runs it for a bounded time on the committed seed corpus. Exits non-zero when the
# target crashes, breaks an invariant, leaks, hangs or overruns its wall-clock budget.
#   VELLORIA_FUZZ_SECONDS  fuzzing time (default 60)
#   VELLORIA_FUZZ_BUILD    build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${VELLORIA_FUZZ_BUILD:-$ROOT/build-fuzz}"
FUZZ_SECONDS="${VELLORIA_FUZZ_SECONDS:-60}"

cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
cmake --build "$BUILD" --target fuzz_uri_parser -j "$(nproc)"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus" "$WORK/tmp" "$BUILD/artifacts"

# New inputs go to the scratch corpus (the first folder); the committed seeds stay as they are.
export TMPDIR="$WORK/tmp"
export QT_QPA_PLATFORM=offscreen
# A smaller quarantine keeps the resident size of a long run well under the limit.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
timeout -k 30 "$((FUZZ_SECONDS + 300))" "$BUILD/fuzz_uri_parser" \
  -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$ROOT/fuzz/uri.dict" -artifact_prefix="$BUILD/artifacts/" -print_final_stats=1 \
  "$WORK/corpus" "$ROOT/fuzz/corpus" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz_uri_parser failed (status $status); crashing inputs are in $BUILD/artifacts/" >&2
  exit "$status"
fi
echo "fuzz_uri_parser ran ${FUZZ_SECONDS}s without a failure"
