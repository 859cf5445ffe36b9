#!/usr/bin/env bash
# Screenshots of the real program's window under a private Xvfb, in English and Polish at 100 %
# and 200 % scale, saved as build/screenshots/window-<lang>-<scale>.png, each with a collection
# of a few dozen images and videos (and one unreadable file) so the library shows a full grid.
# Usage: bash tools/scripts/screenshots.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
EXE="$BUILD/app/velloria"
OUT="$BUILD/screenshots"
[ -x "$EXE" ] || { echo "build first: $EXE is missing" >&2; exit 1; }
for tool in Xvfb xwininfo import ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool (packages xvfb, x11-utils, imagemagick)" >&2; exit 1; }
done
mkdir -p "$OUT"

WORK="$(mktemp -d)"
XVFB_PID=""
TRAY_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$TRAY_PID" ] && kill "$TRAY_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

for n in $(seq "${SCREENSHOT_DISPLAY_FIRST:-150}" "${SCREENSHOT_DISPLAY_LAST:-190}"); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 3840x2400x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
# A tray host, so the start shows no "tray unavailable" box in front of the window.
if command -v trayer >/dev/null; then
  DISPLAY=":$DISPLAY_NUM" trayer --edge top --align right --widthtype pixel --width 64 >/dev/null 2>&1 &
  TRAY_PID=$!
  sleep 0.5
fi

# The collection every run copies: distinct pictures and short videos with spread-out times.
COLLECTION="$WORK/collection"
make_collection() {
  mkdir -p "$COLLECTION/Saves" "$COLLECTION/Favorites" "$COLLECTION/SuperWallpapers"
  local sources=("gradients=s=960x540:seed=%d" "mandelbrot=s=960x540:start_scale=%d" "testsrc2=s=960x540"
                 "cellauto=s=960x540:rule=%d" "smptehdbars=s=960x540" "life=s=960x540:seed=%d:mold=10")
  local folders=(Saves Saves Favorites SuperWallpapers)
  local n=0
  for i in $(seq 1 30); do
    local src; src=$(printf "${sources[$((i % ${#sources[@]}))]}" "$((i * 7 + 3))")
    local folder=${folders[$((i % 4))]}
    ffmpeg -v error -f lavfi -i "$src" -frames:v 1 -y "$COLLECTION/$folder/wallpaper_$i.jpg"
    touch -d "@$((1767000000 - i * 3600))" "$COLLECTION/$folder/wallpaper_$i.jpg"
    n=$((n + 1))
  done
  for i in $(seq 1 8); do
    local folder=${folders[$((i % 4))]}
    ffmpeg -v error -f lavfi -i "testsrc2=s=640x360:d=2,hue=h=$((i * 40))" -pix_fmt yuv420p -y \
      "$COLLECTION/$folder/clip_$i.mp4"
    touch -d "@$((1767000000 - i * 5000 - 1800))" "$COLLECTION/$folder/clip_$i.mp4"
  done
  printf 'not a picture' > "$COLLECTION/Saves/broken.jpg"
  touch -d "@$((1767000000 - 20000))" "$COLLECTION/Saves/broken.jpg"
}
make_collection

shoot() {
  local lang="$1" scale="$2" panel="$3"
  local home="$WORK/$lang-$scale$panel"
  mkdir -p "$home/config/Velloria" "$home/runtime" && chmod 700 "$home/runtime"
  printf '[General]\nlanguage=%s\n' "$lang" > "$home/config/Velloria/VelloriaApp.conf"
  cp -a "$COLLECTION" "$home/Velloria"
  printf 'last_video=%s\n' "$home/Velloria/Saves/wallpaper_4.jpg" >> "$home/config/Velloria/VelloriaApp.conf"
  [ -n "$panel" ] && printf 'scheduler_enabled=true\n' >> "$home/config/Velloria/VelloriaApp.conf"
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" GSETTINGS_BACKEND=keyfile \
    DISPLAY=":$DISPLAY_NUM" QT_SCALE_FACTOR="$scale" LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    VELLORIA_SERVICE_BASE=http://127.0.0.1:9 VELLORIA_SERVICE_WWW_BASE=http://127.0.0.1:9 \
    VELLORIA_MAKER_SITE=http://127.0.0.1:9 VELLORIA_CONNECTIVITY_HOST=127.0.0.1 VELLORIA_CONNECTIVITY_PORT=9 \
    "$EXE" >"$home.log" 2>&1 &
  APP_PID=$!
  local id=""
  for _ in $(seq 1 600); do
    id=$(DISPLAY=":$DISPLAY_NUM" xwininfo -root -tree 2>/dev/null | awk '/"Velloria - Wallpaper Manager/ {print $1; exit}')
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window for $lang at $scale" >&2; exit 1; }
  sleep 4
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
