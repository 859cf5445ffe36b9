#!/usr/bin/env bash
# Screenshots of the real program's window under a private Xvfb, in English and Polish at 100 %
# and 200 % scale, saved as build/screenshots/window-<lang>-<scale>.png.
# Usage: bash tools/scripts/screenshots.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
EXE="$BUILD/app/velloria"
OUT="$BUILD/screenshots"
[ -x "$EXE" ] || { echo "build first: $EXE is missing" >&2; exit 1; }
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null || { echo "needs $tool (packages xvfb, x11-utils, imagemagick)" >&2; exit 1; }
done
mkdir -p "$OUT"

WORK="$(mktemp -d)"
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "${TRAY_PID:-}" ] && kill "$TRAY_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# SCREENSHOT_DISPLAYS="first last" picks the range of display numbers to try (default 150 190).
for n in $(seq ${SCREENSHOT_DISPLAYS:-150 190}); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 3840x2400x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
# A tray host, so the start shows no "System tray unavailable" box over the window.
if command -v trayer >/dev/null; then
  DISPLAY=":$DISPLAY_NUM" trayer --edge bottom >/dev/null 2>&1 &
  TRAY_PID=$!
fi

shoot() {
  local lang="$1" scale="$2" panel="$3"
  local home="$WORK/$lang-$scale$panel"
  mkdir -p "$home/config/Velloria" "$home/runtime" && chmod 700 "$home/runtime"
  printf '[General]\nlanguage=%s\n' "$lang" > "$home/config/Velloria/VelloriaApp.conf"
  [ -n "$panel" ] && printf 'scheduler_enabled=true\n' >> "$home/config/Velloria/VelloriaApp.conf"
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" GSETTINGS_BACKEND=keyfile \
    DISPLAY=":$DISPLAY_NUM" QT_SCALE_FACTOR="$scale" LANG=C.UTF-8 \
    VELLORIA_SERVICE_BASE=http://127.0.0.1:9 VELLORIA_SERVICE_WWW_BASE=http://127.0.0.1:9 \
    VELLORIA_MAKER_SITE=http://127.0.0.1:9 VELLORIA_CONNECTIVITY_HOST=127.0.0.1 VELLORIA_CONNECTIVITY_PORT=9 \
    "$EXE" >/dev/null 2>&1 &
  APP_PID=$!
  local id=""
  for _ in $(seq 1 100); do
    id=$(DISPLAY=":$DISPLAY_NUM" xwininfo -root -tree 2>/dev/null | awk '/"Velloria - Wallpaper Manager/ {print $1; exit}')
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window for $lang at $scale" >&2; exit 1; }
  sleep 1.5
  DISPLAY=":$DISPLAY_NUM" import -window "$id" "$OUT/window-$lang-${scale}x$panel.png"
  echo "$OUT/window-$lang-${scale}x$panel.png"
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
}

for lang in en pl; do
  for scale in 1 2; do
    shoot "$lang" "$scale" ""
    shoot "$lang" "$scale" "-scheduler"
  done
done
