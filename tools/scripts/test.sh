#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once in the normal
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"

bash tools/scripts/install-deps.sh

JOBS="$(nproc)"
export QT_QPA_PLATFORM=offscreen

# A private X server for the tests that need a real display (mpv, the tray); everything
# else runs offscreen. Tests find it through VELLORIA_TEST_DISPLAY.
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      export VELLORIA_TEST_DISPLAY=":$n"
      break
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
done
if [ -z "${VELLORIA_TEST_DISPLAY:-}" ]; then
  echo "warning: no Xvfb display could be started; display tests will be skipped" >&2
fi

# The disk may be shared and small: say how much is free at each stage, so a full disk is
# recognised as such, and on CI drop each build folder once no later stage needs it.
disk_free() {
  df -h --output=avail "$ROOT" | tail -1 | tr -d ' '
}
drop_on_ci() {
  if [ "${CI:-}" = "true" ]; then
    rm -rf "$@"
  fi
}

run_suite() {
  local dir="$1"; shift
  echo "(free disk: $(disk_free))"
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600
}

echo "== Layers =="
bash tools/scripts/check-layers.sh

echo "== Format =="
bash tools/scripts/check-format.sh

echo "== Build and test =="
# -g1: line tables and function names are all a backtrace needs, at a third of the size.
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVELLORIA_WERROR=ON

echo "== Debian package: built, installed, used through xdg-open, removed =="
bash tools/scripts/package-test.sh build

echo "== Win32 layer under Wine =="
bash tools/scripts/wine-tests.sh build-win32
drop_on_ci build-win32

echo "== Windows program: cross-built against the Windows kit, tested under Wine =="
# Skipped, with a line saying so, only where there is no kit (a checkout without ../shared).
set +e
JOBS="$JOBS" bash tools/scripts/windows-build.sh build-win
win_rc=$?
set -e
if [ "$win_rc" -eq 0 ]; then
  bash tools/scripts/windows-tests.sh build-win
elif [ "$win_rc" -ne 3 ]; then
  echo "The Windows build failed." >&2
  exit "$win_rc"
fi
# Nothing after this point uses the normal or the Windows build.
drop_on_ci build build-win

echo "== Build and test under AddressSanitizer + UndefinedBehaviorSanitizer =="
# strict_string_checks is left off: libxkbcommon legitimately strndup()s unterminated buffers.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DVELLORIA_SANITIZE=ON -DVELLORIA_BUILD_BENCH=OFF -DVELLORIA_WERROR=ON

if [ -x tools/scripts/fuzz.sh ]; then
  echo "== Fuzzing (bounded) =="
  drop_on_ci build-asan
  echo "(free disk: $(disk_free))"
  bash tools/scripts/fuzz.sh
fi
