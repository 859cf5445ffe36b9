#!/usr/bin/env bash
# The Debian package as a user meets it: made by CPack from the install rules, installed into the
# system with apt-get, validated, started, handed a velloria: link through xdg-open (the real
# desktop database), then removed, leaving no file of ours behind. Also checks that the install
# manifest names every file an install writes. Needs root (apt-get) and a built build folder.
# Usage: package-test.sh [build-folder]     (about 20 s once the build exists)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="$(realpath "${1:-build}")"
ID=org.velloria.Velloria
WORK="$(mktemp -d)"
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi
  if dpkg-query -W -f='${Status}' velloria 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -qq velloria >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "package-test: $*" >&2; exit 1; }
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "-- the install manifest against the files on disk"
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
sort "$BUILD/install_manifest.txt" >"$WORK/manifest"
find "$WORK/prefix" \( -type f -o -type l \) | sort >"$WORK/on-disk"
diff -u "$WORK/manifest" "$WORK/on-disk" || fail "the manifest and the installed files differ"
[ -L "$WORK/prefix/bin/velloria" ] || fail "bin/velloria is not a link"
grep -qx "$WORK/prefix/share/applications/$ID.desktop" "$WORK/manifest" || fail "the desktop entry is not in the manifest"

echo "-- cpack -G DEB"
rm -f "$BUILD"/velloria_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
DEB="$(ls "$BUILD"/velloria_*.deb)"
dpkg-deb -f "$DEB" Depends | grep -q 'mpv' || fail "the package does not depend on mpv"

echo "-- apt-get install $DEB"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$DEB" >/dev/null
dpkg -L velloria | sort >"$WORK/package-files"
desktop-file-validate "/usr/share/applications/$ID.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$ID.metainfo.xml"
[ -f "/usr/share/icons/hicolor/scalable/apps/$ID.svg" ] || fail "no scalable icon"

# A user of its own: private home and XDG folders, no desktop session, so xdg-open takes its
# generic path through the desktop entries of /usr/share/applications.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_STATE_HOME="$WORK/home/.local/state" XDG_CACHE_HOME="$WORK/home/.cache" XDG_RUNTIME_DIR="$WORK/runtime"
unset XDG_DATA_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELLORIA_SERVICE_BASE=http://127.0.0.1:9 VELLORIA_SERVICE_WWW_BASE=http://127.0.0.1:9
export VELLORIA_MAKER_SITE=http://127.0.0.1:9 VELLORIA_CONNECTIVITY_HOST=127.0.0.1 VELLORIA_CONNECTIVITY_PORT=9
export GSETTINGS_BACKEND=keyfile QT_QPA_PLATFORM=offscreen

echo "-- velloria --version without a display"
[ "$(env -u DISPLAY QT_QPA_PLATFORM=xcb velloria --version)" = "Velloria $(cat data/version.txt)" ] || fail "--version"
[ ! -e "$HOME/Velloria" ] || fail "--version started the program"

echo "-- started, then a link through xdg-open"
# xdg-open asks the desktop entries for a scheme's handler only when a display is there; the
# program itself runs offscreen (no tray host is needed for this).
DISPLAY="${VELLORIA_TEST_DISPLAY:-${DISPLAY:-}}"
[ -n "$DISPLAY" ] || fail "needs an X display (VELLORIA_TEST_DISPLAY or DISPLAY)"
export DISPLAY
LOG="$XDG_STATE_HOME/Velloria/logs/app.log"
velloria --autostart >"$WORK/stdout" 2>&1 &
PID=$!
wait_log() {
  for _ in $(seq 1 300); do
    grep -qF "$1" "$LOG" 2>/dev/null && return 0
    kill -0 "$PID" 2>/dev/null || fail "the program ended: $(cat "$WORK/stdout")"
    sleep 0.1
  done
  fail "no \"$1\" in the log: $(cat "$LOG" 2>/dev/null)"
}
wait_log "Entering Qt event loop..."
[ "$(xdg-mime query default x-scheme-handler/velloria)" = "$ID.desktop" ] || fail "links are not handed to $ID.desktop"
xdg-open 'velloria://id-img/5'
wait_log "Handling URI: velloria://id-img/5"
kill "$PID"
wait "$PID" || true
PID=""
[ ! -e /usr/lib/velloria/logs ] || fail "the program wrote into its install folder"

echo "-- apt-get remove velloria"
$SUDO apt-get remove -y -qq velloria >/dev/null
left=""
while read -r path; do
  # Folders such as /usr/share/icons belong to the system as well; files and links are ours alone.
  if [ -e "$path" ] && [ ! -d "$path" ] || [ -L "$path" ]; then left+="$path "; fi
done <"$WORK/package-files"
[ -z "$left" ] || fail "left behind: $left"
[ ! -e /usr/lib/velloria ] || fail "left behind: /usr/lib/velloria"
echo "package-test: passed"
