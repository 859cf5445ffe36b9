#!/usr/bin/env bash
# Cross-builds velloria.exe with mingw-w64 against the Windows kit and assembles the packaged
# Windows folder (and, with makensis, the installer).
#   tools/scripts/windows-build.sh [build folder, default build-win]
# Environment:
#   VELLORIA_WINDOWS_KIT  the kit folder (default ../shared/windows-kit beside the checkout)
#   VELLORIA_HOST_BUILD   a host build whose icon renderer runs at build time (default build)
#   JOBS                  parallel jobs (default: every core)
# Exits 3, with a line saying so, when there is no kit.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${1:-build-win}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
KIT_SRC="${VELLORIA_WINDOWS_KIT:-$ROOT/../shared/windows-kit}"
HOST_BUILD="${VELLORIA_HOST_BUILD:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"

archive="$(ls "$KIT_SRC"/velloria-windows-kit-*.tar.xz 2>/dev/null | sort | tail -n 1 || true)"
if [ -z "$archive" ]; then
  echo "Windows build SKIPPED: no Windows kit in $KIT_SRC (see README, \"The Windows program\")."
  exit 3
fi

# The kit is unpacked once per build folder, again only when the archive changes.
KIT="$BUILD/kit/velloria-windows-kit"
stamp="$BUILD/kit/.unpacked"
sum="$(cat "$archive.sha256" 2>/dev/null | cut -d' ' -f1 || true)"
[ -n "$sum" ] || sum="$(sha256sum "$archive" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo "Unpacking $(basename "$archive")"
  if [ -f "$archive.sha256" ]; then
    (cd "$(dirname "$archive")" && sha256sum -c --quiet "$(basename "$archive").sha256")
  fi
  rm -rf "$BUILD/kit"
  mkdir -p "$BUILD/kit"
  tar -xf "$archive" -C "$BUILD/kit"
  echo "$sum" >"$stamp"
fi

# The icon set is rendered at build time by a host program.
# Always brought up to date (a no-op when it is): an older renderer may not know today's options.
RENDER="$HOST_BUILD/tools/icon_render/velloria_icon_render"
if [ ! -f "$HOST_BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$HOST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$HOST_BUILD" -j "$JOBS" --target velloria_icon_render

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
export PKG_CONFIG_LIBDIR="$KIT/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig"
"$KIT/bin/qt-cmake" -S "$ROOT" -B "$BUILD/tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$KIT" -DVELLORIA_ICON_RENDER="$RENDER" \
  -DCMAKE_INSTALL_PREFIX="$BUILD/package" "${launcher[@]}" >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD/tree" -j "$JOBS"
rm -rf "$BUILD/package"
cmake --install "$BUILD/tree" --strip >/dev/null
echo "Windows program: $BUILD/package/velloria.exe"

# The installer, when NSIS is there (tools/scripts/install-deps.sh installs it).
VERSION="$(head -n 1 "$ROOT/data/version.txt")"
if command -v makensis >/dev/null; then
  makensis -V2 -DVERSION="$VERSION" -DPACKAGE_DIR="$BUILD/package" \
    -DOUTFILE="$BUILD/Velloria-$VERSION-setup.exe" "$ROOT/data/windows/installer.nsi"
  echo "Windows installer: $BUILD/Velloria-$VERSION-setup.exe"
else
  echo "Windows installer not made: makensis (Debian package nsis) is not installed."
fi
