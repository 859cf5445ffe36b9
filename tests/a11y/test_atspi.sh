#!/usr/bin/env bash
# The window's controls through AT-SPI, as a screen reader sees them, in each language: the program
# runs on the test display with QT_ACCESSIBILITY=1 on a private D-Bus session (which starts the
# accessibility bus), from a private copy of the development tree with its own home.
# Usage: test_atspi.sh <dev-root> <source-root>
set -euo pipefail
DEV_ROOT="$1"
SRC="$2"
if [ -z "${VELLORIA_TEST_DISPLAY:-}" ]; then echo "no test display"; exit 77; fi
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then echo "python3-pyatspi is not installed"; exit 77; fi
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing"; exit 77; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
run_language() {
  local lang="$1" root="$WORK/$1"
  mkdir -p "$root/home/.config/Velloria" "$root/runtime"
  chmod 700 "$root/runtime"
  cp -r "$DEV_ROOT" "$root/app"
  rm -f "$root/app/logs/"*
  printf '[General]\nlanguage=%s\n' "$lang" >"$root/home/.config/Velloria/VelloriaApp.conf"
  env -i PATH="$PATH" HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
    XDG_DATA_HOME="$root/home/.local/share" XDG_STATE_HOME="$root/home/.local/state" \
    XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/runtime" DISPLAY="$VELLORIA_TEST_DISPLAY" \
    QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 GSETTINGS_BACKEND=keyfile \
    VELLORIA_SERVICE_BASE=http://127.0.0.1:9 VELLORIA_SERVICE_WWW_BASE=http://127.0.0.1:9 \
    VELLORIA_MAKER_SITE=http://127.0.0.1:9 VELLORIA_CONNECTIVITY_HOST=127.0.0.1 VELLORIA_CONNECTIVITY_PORT=9 \
    dbus-run-session -- bash -c '
      # A tray host, so the start shows no "tray unavailable" box.
      trayer --edge bottom >/dev/null 2>&1 &
      tray=$!
      "$1/app/velloria" >"$1/out.txt" 2>&1 &
      app=$!
      status=0
      /usr/bin/python3 "$2/tests/a11y/atspi_tree.py" "$3" "$2/tests/a11y/expected_${3}.json" || status=$?
      # The window carries the application ID as its class, which StartupWMClass names.
      if ! xwininfo -root -tree | grep -qF "(\"velloria\" \"org.velloria.Velloria\")"; then
        echo "FAILED: no window of class org.velloria.Velloria"
        status=1
      fi
      kill $app $tray 2>/dev/null
      wait $app 2>/dev/null
      exit $status
    ' _ "$root" "$SRC" "$lang"
}
run_language en
run_language pl
