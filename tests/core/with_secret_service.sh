#!/bin/sh
# Runs a test program inside a private D-Bus session with an unlocked gnome-keyring, so the
# credential store is tested against a real Secret Service without touching the user's keyring.
set -eu
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool not installed; skipping" >&2
        exit 77
    fi
done
root=$(mktemp -d "${TMPDIR:-/tmp}/velloria-keyring-XXXXXX")
cleanup() { rm -rf "$root"; }
trap cleanup EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" VELLORIA_TEST_KEEP_DBUS=1
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c 'printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
    sh "$@"
