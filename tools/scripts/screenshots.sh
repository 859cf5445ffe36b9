#!/usr/bin/env bash
# Screenshots of the real program's window under a private Xvfb, in English and Polish at 100 %
# and 200 % scale, saved as build/screenshots/window-<lang>-<scale>.png, each with a collection
# of a few dozen images and videos (and one unreadable file) so the library shows a full grid.
# With --screens: the whole screen at 1920x1080, 1366x768, 1280x720 and 1093x614 (1366x768 at
# 125 %) under a window manager (openbox) with a 40 px taskbar along the bottom (trayer, which
# reserves its strip), English at 100 %, the scheduler panel shut and open:
# build/screenshots/screen-<size>[-scheduler].png.
# Usage: bash tools/scripts/screenshots.sh [build-folder] [--screens]
# SCREENSHOT_OUT sets the folder the pictures go to (default <build-folder>/screenshots).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
MODE="${2:-}"
EXE="$BUILD/app/velloria"
OUT="${SCREENSHOT_OUT:-$BUILD/screenshots}"
[ -x "$EXE" ] || { echo "build first: $EXE is missing" >&2; exit 1; }
tools=(Xvfb xwininfo import ffmpeg)
[ "$MODE" = "--screens" ] && tools+=(openbox trayer)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "needs $tool (packages xvfb, x11-utils, imagemagick, openbox, trayer)" >&2; exit 1; }
done
mkdir -p "$OUT"

WORK="$(mktemp -d)"
XVFB_PID=""
WM_PID=""
TRAY_PID=""
APP_PID=""
stop_display() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$TRAY_PID" ] && kill "$TRAY_PID" 2>/dev/null || true
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  for pid in $APP_PID $TRAY_PID $WM_PID $XVFB_PID; do wait "$pid" 2>/dev/null || true; done
  APP_PID="" TRAY_PID="" WM_PID="" XVFB_PID=""
}
cleanup() {
  stop_display
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

# start_display <WxH> [taskbar]: a private Xvfb; with "taskbar", openbox and a bottom panel.
start_display() {
  DISPLAY_NUM=""
  for n in $(seq "${SCREENSHOT_DISPLAY_FIRST:-150}" "${SCREENSHOT_DISPLAY_LAST:-190}"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY_NUM=$n; break; fi
  done
  [ -n "$DISPLAY_NUM" ] || { echo "no free display" >&2; exit 1; }
  Xvfb ":$DISPLAY_NUM" -screen 0 "$1x24" -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
  if [ "${2:-}" = "taskbar" ]; then
    DISPLAY=":$DISPLAY_NUM" openbox --sm-disable >/dev/null 2>&1 &
    WM_PID=$!
    sleep 0.5
    DISPLAY=":$DISPLAY_NUM" trayer --edge bottom --align right --widthtype percent --width 100 \
      --heighttype pixel --height 40 --SetDockType true --SetPartialStrut true --tint 0x202020 \
      --transparent true --alpha 0 >/dev/null 2>&1 &
    TRAY_PID=$!
    sleep 0.5
  elif command -v trayer >/dev/null; then
    # A tray host, so the start shows no "tray unavailable" box in front of the window.
    DISPLAY=":$DISPLAY_NUM" trayer --edge top --align right --widthtype pixel --width 64 >/dev/null 2>&1 &
    TRAY_PID=$!
    sleep 0.5
  fi
}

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

# shoot <lang> <scale> <panel suffix> [picture name]: without a name, the window alone as
# window-<lang>-<scale>x<panel>.png; with one, the whole screen under that name.
shoot() {
  local lang="$1" scale="$2" panel="$3" whole="${4:-}"
  local home="$WORK/$lang-$scale$panel${whole:+-$whole}"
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
    id=$(DISPLAY=":$DISPLAY_NUM" xwininfo -root -tree 2>/dev/null | awk '/"Velloria - Wallpaper Manager/ && !id {id = $1} END {print id}')
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window for $lang at $scale" >&2; exit 1; }
  sleep 4
  local picture="$OUT/window-$lang-${scale}x$panel.png"
  if [ -n "$whole" ]; then
    picture="$OUT/$whole$panel.png"
    DISPLAY=":$DISPLAY_NUM" import -window root "$picture"
    DISPLAY=":$DISPLAY_NUM" xwininfo -id "$id" | awk '/Absolute|Width|Height/ {printf "%s ", $0} END {print ""}' \
      | tr -s ' ' > "${picture%.png}.txt"
  else
    DISPLAY=":$DISPLAY_NUM" import -window "$id" "$picture"
  fi
  echo "$picture"
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
}

if [ "$MODE" = "--screens" ]; then
  for size in 1920x1080 1366x768 1280x720 1093x614; do
    start_display "$size" taskbar
    shoot en 1 "" "screen-$size"
    shoot en 1 "-scheduler" "screen-$size"
    stop_display
  done
  exit 0
fi

start_display 3840x2400
for lang in en pl; do
  for scale in 1 2; do
    shoot "$lang" "$scale" ""
    shoot "$lang" "$scale" "-scheduler"
  done
done
