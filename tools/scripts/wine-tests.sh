#!/usr/bin/env bash
# Builds the Win32 layer (no Qt) with mingw-w64 against the real windows.h, together with
# GoogleTest from Debian's sources, and runs its tests under Wine, headless: one wineserver for
# the whole run and a Wine prefix of its own inside the build folder.
#   tools/scripts/wine-tests.sh [build folder, default build-win32]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${1:-build-win32}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

CXX_MINGW=x86_64-w64-mingw32-g++-posix
WINE=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then WINE="$candidate"; break; fi
done
WINESERVER="$(command -v wineserver || true)"
[ -x /usr/lib/wine/wineserver64 ] && WINESERVER=/usr/lib/wine/wineserver64
if ! command -v "$CXX_MINGW" >/dev/null || [ -z "$WINE" ] || [ -z "$WINESERVER" ] || [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "Win32 tests under Wine SKIPPED: mingw-w64 ($CXX_MINGW), Wine or /usr/src/googletest is not installed" \
       "(tools/scripts/install-deps.sh installs them)."
  exit 0
fi

export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win64
# No Mono or Gecko install prompts, no debug channels on stderr, no X display: the null
# graphics driver below gives real windows without a screen.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

cmake -S "$ROOT/tests/win32" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/tools/scripts/wine-run.sh;$WINE" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

started=0
keeper=""
stop_server() {
  if [ -n "$keeper" ]; then kill "$keeper" 2>/dev/null || true; fi
  if [ "$started" = 1 ]; then "$WINESERVER" -k >/dev/null 2>&1 || true; fi
}
trap stop_server EXIT

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/.velloria-ready" ]; then
  echo "Creating the Wine prefix in $WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # The desktop process of the set-up runs without a driver; end the set-up's server and its
  # processes so the tests start the desktop anew with the null driver.
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w
  touch "$WINEPREFIX/.velloria-ready"
fi

# One persistent server for every test process.
"$WINESERVER" -p
started=1
# Wine's service and desktop processes outlive the program that started them: start them here,
# away from ctest's output pipe (which they would otherwise hold open), and keep the desktop up.
"$WINE" wineboot </dev/null >/dev/null 2>&1
rm -f "$BUILD/desktop-ready"
"$WINE" "$BUILD/argv_child.exe" desktop 'Z:'"${BUILD//\//\\}"'\desktop-ready' </dev/null >/dev/null 2>&1 &
keeper=$!
for _ in $(seq 1 600); do
  [ -f "$BUILD/desktop-ready" ] && break
  sleep 0.1
done
[ -f "$BUILD/desktop-ready" ] || echo "warning: the Wine desktop did not come up within 60 s" >&2

ctest --test-dir "$BUILD" --output-on-failure --timeout 300
