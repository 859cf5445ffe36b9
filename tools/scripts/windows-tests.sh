#!/usr/bin/env bash
# Tests the Windows program (built by tools/scripts/windows-build.sh) end to end under Wine, each
# case checking what a Windows user would see: on a private Xvfb, in a Wine virtual desktop, with
# a fresh private Wine prefix and one persistent wineserver for the whole run.
#   tools/scripts/windows-tests.sh [Windows build folder, default build-win]
# Environment: VELLORIA_HOST_BUILD (default build: the stand-in service runs on the host),
# VELLORIA_WINE_DISPLAYS ("first last" X display numbers to try, default "150 199").
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${1:-build-win}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
HOST_BUILD="${VELLORIA_HOST_BUILD:-$ROOT/build}"
PACKAGE="$BUILD/package"
TREE="$BUILD/tree"
WORK="$BUILD/wine"
SHOTS="$BUILD/screenshots"
VERSION="$(head -n 1 "$ROOT/data/version.txt")"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"

if [ ! -x "$PACKAGE/velloria.exe" ] && [ ! -f "$PACKAGE/velloria.exe" ]; then
  echo "Windows program tests SKIPPED: no $PACKAGE/velloria.exe (no Windows kit: see windows-build.sh)."
  exit 0
fi

failures=0
passed=0
pass() { echo "  PASS: $*"; passed=$((passed + 1)); }
fail() { echo "  FAIL: $*"; failures=$((failures + 1)); }
check() { # check <description> <command...>
  local what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# --- the private display and Wine -------------------------------------------------------------
XVFB_PID=""
STAND_IN_PID=""
EXPLORER_PID=""
cleanup() {
  [ -n "$STAND_IN_PID" ] && kill "$STAND_IN_PID" 2>/dev/null
  [ -n "$EXPLORER_PID" ] && kill "$EXPLORER_PID" 2>/dev/null
  "$WINESERVER" -k >/dev/null 2>&1
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

read -r first last <<<"${VELLORIA_WINE_DISPLAYS:-150 199}"
for n in $(seq "$first" "$last"); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; break; fi
    kill "$XVFB_PID" 2>/dev/null; XVFB_PID=""
  fi
done
if [ -z "$XVFB_PID" ]; then
  echo "Windows program tests FAILED: no X display could be started"
  exit 1
fi

rm -rf "$WORK" "$SHOTS"
mkdir -p "$WORK" "$SHOTS"
# A home of the run's own: a new prefix links the Windows user's Desktop, Pictures, Videos...
# to the Unix home's folders, and the cases write there.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No Mono/Gecko prompts, and no menu entries or file associations written for the desktop.
export WINEPREFIX="$WORK/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The processes of this run only: another Wine run on the machine (another checkout, another
# engineer) runs the same program names in a prefix of its own, which every Wine process carries.
run_pids() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
run_count() { run_pids "$1" | wc -l; }
run_has() { [ -n "$(run_pids "$1")" ]; }
run_lacks() { ! run_has "$1"; }
unset WAYLAND_DISPLAY
# Every program of the run shares one virtual desktop, the size of the display.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
wine wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d velloria /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v velloria /d 1600x900 /f >/dev/null 2>&1

# The desktop, started here and waited for: left to the first program, it came up too late once
# and that program was drawn straight on the X screen, with no desktop and no taskbar under it.
(wine explorer /desktop=velloria,1600x900 >/dev/null 2>&1 &)
desktop_up=""
for _ in $(seq 1 300); do
  if xdotool search --onlyvisible --name 'velloria - Wine desktop' >/dev/null 2>&1 \
    && wine "$TREE/tools/win_probe/win_probe.exe" tray-icons >/dev/null 2>&1; then
    desktop_up=1; break
  fi
  sleep 0.2
done
if [ -z "$desktop_up" ]; then
  echo "Windows program tests FAILED: Wine's virtual desktop and its taskbar did not come up"
  exit 1
fi

winpath() { echo "Z:${1//\//\\}"; }
probe() { wine "$TREE/tools/win_probe/win_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
shot() { # shot <name>: the whole Wine desktop, as the user sees it
  xrefresh 2>/dev/null
  sleep 0.5
  import -window root "$SHOTS/$1.png" 2>/dev/null
}

# The program, as a user's folder holds it, with the stand-ins where the start-up check looks.
APP="$WORK/Velloria"
cp -r "$PACKAGE" "$APP"
mkdir -p "$APP/bin/weebp" "$APP/bin/mpv"
cp "$TREE/tools/fake_weebp/fake_weebp.exe" "$APP/bin/weebp/wp.exe"
cp "$TREE/tools/fake_weebp/stand_in_player.exe" "$APP/bin/mpv/mpv.exe"
# The stand-ins find the Qt DLLs through the path; the program itself needs nothing of it.
export WINEPATH="$(winpath "$APP")"
RECORDS="$WORK/stand-in-records"
mkdir -p "$RECORDS"
export VELLORIA_FAKE_WEEBP_DIR="$(winpath "$RECORDS")"
APP_LOG="$APP/logs/app.log"
TITLE="Velloria - Wallpaper Manager - v"

# The stand-in service on the host, on loopback.
"$HOST_BUILD/tools/stand_in_service/velloria_stand_in" --port 0 --latest-version "$VERSION" >"$WORK/stand_in.out" 2>&1 &
STAND_IN_PID=$!
for _ in $(seq 1 100); do grep -q '^LISTENING' "$WORK/stand_in.out" 2>/dev/null && break; sleep 0.1; done
PORT="$(sed -n 's/^LISTENING \([0-9]*\).*/\1/p' "$WORK/stand_in.out")"
export VELLORIA_SERVICE_BASE="http://127.0.0.1:$PORT" VELLORIA_SERVICE_WWW_BASE="http://localhost:$PORT"
export VELLORIA_MAKER_SITE="http://127.0.0.1:$PORT/makers"
export VELLORIA_CONNECTIVITY_HOST=127.0.0.1 VELLORIA_CONNECTIVITY_PORT="$PORT"

start_velloria() { # from another folder, as the URL protocol and the Run key start it
  (cd "$WORK" && wine "$(winpath "$APP")\\velloria.exe" "$@" >>"$WORK/velloria.out" 2>&1 &)
}
quiet() { "$@" >/dev/null 2>&1; }
# question_has_keyboard <title>: the program's window (a question) has the foreground and the
# keyboard focus, as Windows reports them.
question_has_keyboard() {
  local state
  state="$(probe foreground "$1" 10000)" || { echo "    $state"; return 1; }
  [ "$(sed -n 's/^foreground \([^ ]*\) .*/\1/p' <<<"$state")" = "$(sed -n 's/.* focus \([^ ]*\) .*/\1/p' <<<"$state")" ] ||
    { echo "    $state"; return 1; }
}
# answer_default <title>: click the question's caption, then Return takes its default button.
# The click is needed for a program started hidden in the tray: Windows says the question has
# the foreground and the focus, but Wine's X driver (no window manager here) moves the X input
# focus, which the keys follow, only with a click when no other window of the program is shown.
answer_default() {
  local dl dt
  for _ in 1 2; do
    read -r _ _ dl dt _ _ <<<"$(probe window "$1" 15000 | sed -n 's/^pid //p')"
    [ -n "$dl" ] || return 1
    xdotool mousemove $((dl + 60)) $((dt + 10)) click 1
    quiet probe foreground "$1" 3000 || continue
    xdotool key Return
    probe gone "$1" 10000 && return 0
  done
  return 1
}
log_has() { grep -qF -- "$1" "$APP_LOG" 2>/dev/null; }
wait_log() { # wait_log <text> [seconds]
  local end=$((SECONDS + ${2:-60}))
  while [ $SECONDS -lt $end ]; do log_has "$1" && return 0; sleep 0.2; done
  return 1
}

# --- 1. a start shows the window ---------------------------------------------------------------
echo "== 1. Start from another folder: window, title, stylesheet =="
start_velloria
info="$(probe window "$TITLE" 90000)"
check "the main window appears" test -n "$info"
check "the title carries the version ($VERSION)" grep -qF "$TITLE$VERSION" <<<"$info"
check "the stylesheet was applied" log_has "Stylesheet applied."
shot 01-start
echo "  screenshot: $SHOTS/01-start.png"

# --- 2. a static wallpaper from a typed path ---------------------------------------------------
echo "== 2. Static wallpaper from a typed path =="
PICTURES="$WINEPREFIX/drive_c/users/$(whoami)/Pictures"
# Never the real home (see HOME above).
case "$(readlink -f "$PICTURES")" in "$WORK"/*) ;; *) echo "Pictures leads out of $WORK" >&2; exit 1 ;; esac
mkdir -p "$PICTURES"
# Four flat quadrants of a 1600 x 900 picture: the desktop's size, so the cover resize keeps
# every pixel where it was and a sample of each quadrant must show its colour.
/usr/bin/python3 - "$PICTURES/summer day.jpg" <<'PY'
import sys
from PIL import Image
img = Image.new("RGB", (1600, 900))
colours = [(200, 40, 40), (40, 180, 60), (40, 70, 200), (230, 200, 40)]
for i, c in enumerate(colours):
    x, y = (i % 2) * 800, (i // 2) * 450
    img.paste(Image.new("RGB", (800, 450), c), (x, y))
img.save(sys.argv[1], quality=95)
PY
typed='C:\users\'"$(whoami)"'\Pictures\summer day.jpg'
read -r _ _ left top right _ <<<"$(probe window "$TITLE" 10000 | sed -n 's/^pid //p')"
# The address field, placed by the window's layout below the drop area.
xdotool mousemove $((left + (right - left) / 2)) $((top + 421)) click 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 15 "$typed"
xdotool key Return
wallpaper=""
for _ in $(seq 1 300); do
  wallpaper="$(probe wallpaper)"
  case "$wallpaper" in *.bmp|*.BMP) break ;; esac
  sleep 0.2
done
check "SPI_GETDESKWALLPAPER names our BMP ($wallpaper)" grep -qiE 'Velloria\\Temps\\wallpaper_stitched\.bmp$' <<<"$wallpaper"
desktop_key="$(wine reg query 'HKCU\Control Panel\Desktop' 2>/dev/null | tr -d '\r')"
check "HKCU\\Control Panel\\Desktop: WallpaperStyle 22" grep -qE 'WallpaperStyle\s+REG_SZ\s+22$' <<<"$desktop_key"
check "HKCU\\Control Panel\\Desktop: TileWallpaper 0" grep -qE 'TileWallpaper\s+REG_SZ\s+0$' <<<"$desktop_key"
# The window covers the middle of the desktop: minimise it so the wallpaper shows.
probe minimize "$TITLE" >/dev/null
shot 02-wallpaper
/usr/bin/python3 - "$SHOTS/02-wallpaper.png" "$PICTURES/summer day.jpg" <<'PY' && pass "Wine's desktop shows the picture's pixels" || fail "Wine's desktop shows the picture's pixels"
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
src = Image.open(sys.argv[2]).convert("RGB")
bad = []
# Points of each quadrant clear of the taskbar at the bottom.
for x, y in [(100, 100), (700, 400), (900, 100), (1500, 400), (100, 500), (700, 800), (900, 500), (1500, 800)]:
    a, b = shot.getpixel((x, y)), src.getpixel((x, y))
    if max(abs(p - q) for p, q in zip(a, b)) > 12:
        bad.append(f"({x},{y}) desktop {a} picture {b}")
print("  " + ("; ".join(bad) if bad else "8 samples match"))
sys.exit(1 if bad else 0)
PY
probe restore "$TITLE" >/dev/null

# --- 3. a second start relays to the first ----------------------------------------------------
echo "== 3. Second starts relay over the named pipe =="
applied_count() { grep -cF "Wallpaper successfully applied (Windows)" "$APP_LOG" 2>/dev/null; }
wait_applied() { # wait_applied <count before> [seconds]
  local end=$((SECONDS + ${2:-90}))
  while [ $SECONDS -lt $end ]; do [ "$(applied_count)" -gt "$1" ] && return 0; sleep 0.3; done
  return 1
}
count_velloria() { run_count 'wine\\Velloria\\velloria\.exe'; }
before="$(applied_count)"
started=$SECONDS
(cd "$WORK" && wine "$(winpath "$APP")\\velloria.exe" velloria://id-img/2 >/dev/null 2>&1)
rc=$?
check "the second start exits 0 (exit $rc, $((SECONDS - started)) s)" test "$rc" -eq 0
check "the first received velloria://id-img/2" wait_log "Handling URI: velloria://id-img/2" 30
check "and set the wallpaper it names" wait_applied "$before"
# A storm: six starts at once, each with its own link; each must reach the one primary once.
storm_rc=()
pids=()
for n in 11 12 13 14 15 16; do
  (cd "$WORK" && wine "$(winpath "$APP")\\velloria.exe" "velloria://id-img/$n" >/dev/null 2>&1) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; storm_rc+=($?); done
check "every start of the storm exits 0 (${storm_rc[*]})" test "$(printf '%s' "${storm_rc[@]}" | tr -d 0)" = ""
for n in 11 12 13 14 15 16; do wait_log "Handling URI: velloria://id-img/$n" 30 || true; done
lost=""
for n in 11 12 13 14 15 16; do
  [ "$(grep -cF "Handling URI: velloria://id-img/$n" "$APP_LOG")" -eq 1 ] || lost+=" $n"
done
check "the primary handled each storm link exactly once${lost:+ (not:$lost)}" test -z "$lost"
check "one program is left running ($(count_velloria))" test "$(count_velloria)" -eq 1
# Every start writes to the one log: no line may hold the start of another.
check "the log's lines are whole after the storm" bash -c '! grep -qE "\] -> .*\[[0-9]{4}-[0-9]{2}-[0-9]{2} " "$1"' _ "$APP_LOG"

# --- 2b. a picture given on the command line ---------------------------------------------------
echo "== 2b. A picture given to a second start on the command line =="
/usr/bin/python3 -c 'import sys; from PIL import Image; Image.new("RGB", (1600, 900), (90, 20, 160)).save(sys.argv[1], quality=95)' \
  "$PICTURES/violet.jpg"
before="$(applied_count)"
(cd "$WORK" && wine "$(winpath "$APP")\\velloria.exe" 'C:\users\'"$(whoami)"'\Pictures\violet.jpg' >/dev/null 2>&1)
check "the second start with a file exits 0 (handed to the primary)" test $? -eq 0
check "the picture given on the command line became the wallpaper" wait_applied "$before"
probe minimize "$TITLE" >/dev/null
shot 02b-command-line
probe restore "$TITLE" >/dev/null
/usr/bin/python3 -c 'import sys; from PIL import Image; p = Image.open(sys.argv[1]).convert("RGB").getpixel((800, 100)); sys.exit(0 if max(abs(a - b) for a, b in zip(p, (90, 20, 160))) <= 12 else 1)' \
  "$SHOTS/02b-command-line.png" && pass "Wine's desktop shows it" || fail "Wine's desktop shows it"

# --- 4. a velloria: link opened through the shell ---------------------------------------------
echo "== 4. velloria: link through the URL protocol (wine start) =="
command_value="$(wine reg query 'HKCU\Software\Classes\velloria\shell\open\command' /ve 2>/dev/null | tr -d '\r')"
check "HKCU\\Software\\Classes\\velloria names our program" grep -qiF "$(winpath "$APP")\\velloria.exe" <<<"$command_value"
# Windows merges HKCU\Software\Classes into HKEY_CLASSES_ROOT, where the shell looks; Wine 8
# does not. Give Wine's shell that merged view of exactly what the program registered.
wine reg export 'HKCU\Software\Classes\velloria' "$(winpath "$WORK/protocol.reg")" /y >/dev/null 2>&1
iconv -f utf-16 -t utf-8 "$WORK/protocol.reg" | sed 's/^\[HKEY_CURRENT_USER\\Software\\Classes\\/[HKEY_CLASSES_ROOT\\/' >"$WORK/protocol-hkcr.reg"
wine reg import "$(winpath "$WORK/protocol-hkcr.reg")" >/dev/null 2>&1
curl -s -X POST "http://127.0.0.1:$PORT/_control/reset" >/dev/null
before="$(applied_count)"
(cd "$WORK" && wine start velloria://id-img/3 >/dev/null 2>&1)
check "the running program received velloria://id-img/3" wait_log "Handling URI: velloria://id-img/3" 60
check "and set the wallpaper" wait_applied "$before"
check "the picture came from the stand-in service on loopback" \
  grep -qF '/app_uri/id-img/3' <<<"$(curl -s "http://127.0.0.1:$PORT/_control/records")"
check "one program is left running ($(count_velloria))" test "$(count_velloria)" -eq 1

# --- 5. login: the password in the Credential Manager only ------------------------------------
echo "== 5. Login: the password is in the Credential Manager, not the registry =="
PASSWORD='secret pass&=+'
read -r _ _ left top right _ <<<"$(probe window "$TITLE" 10000 | sed -n 's/^pid //p')"
# The e-mail and password fields sit at the top right of the window.
xdotool mousemove $((right - 503)) $((top + 61)) click 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 15 tester
xdotool mousemove $((right - 332)) $((top + 61)) click 1
sleep 0.3
xdotool type --delay 15 "$PASSWORD"
xdotool key Return
login_accepted() {
  local end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    grep -q '"accepted": *true' <<<"$(curl -s "http://127.0.0.1:$PORT/_control/records")" && return 0
    sleep 0.3
  done
  return 1
}
check "the stand-in service accepted the login" login_accepted
check "the window says so (\"Logged in\")" quiet probe window "Logged in" 30000
shot 05-logged-in
xdotool key Return
stored=""
while IFS= read -r target; do
  [ -n "$target" ] || continue
  case "$(probe cred "$target")" in *"$PASSWORD"*) stored="$target" ;; esac
done <<<"$(probe cred-targets)"
check "CredReadW finds the password (target ${stored:-none})" test -n "$stored"
wine reg query 'HKCU\Software\Velloria' /s >"$WORK/velloria-key.txt" 2>&1
check "HKCU\\Software\\Velloria exists" grep -q 'HKEY_CURRENT_USER' "$WORK/velloria-key.txt"
check "and holds no trace of the password" bash -c '! grep -qF -- "$1" "$2"' _ "$PASSWORD" "$WORK/velloria-key.txt"

# --- 7. video with the stand-ins ---------------------------------------------------------------
echo "== 7. Video wallpaper with the stand-in weebp tool and player =="
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=10 -t 1 -c:v mpeg4 -pix_fmt yuv420p \
  "$PICTURES/clip one.mp4" && cp "$PICTURES/clip one.mp4" "$PICTURES/clip two.mp4"
read -r _ _ left top right _ <<<"$(probe window "$TITLE" 10000 | sed -n 's/^pid //p')"
type_address() {
  xdotool mousemove $((left + (right - left) / 2)) $((top + 421)) click 1
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 15 "$1"
  xdotool key Return
}
wait_file_has() { # wait_file_has <file> <text> [seconds]
  local end=$((SECONDS + ${3:-60}))
  while [ $SECONDS -lt $end ]; do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.3; done
  return 1
}
# The shell's windows the player is embedded in: Progman, the icon view, the WorkerW layer. Wine's
# own desktop has none of them; the stand-in Explorer makes them, hidden.
shell_up() { [ -n "$(probe pid "Program Manager")" ]; }
no_shell() { ! shell_up; }
start_explorer() {
  wine "$TREE/tools/win_probe/stand_in_explorer.exe" >>"$WORK/explorer.out" 2>&1 &
  EXPLORER_PID=$!
  for _ in $(seq 1 150); do shell_up && return 0; sleep 0.2; done
  return 1
}
stop_explorer() { # and wait until its windows are gone, so that no later lookup finds them
  [ -n "$EXPLORER_PID" ] || return 0
  kill "$EXPLORER_PID" 2>/dev/null
  wait "$EXPLORER_PID" 2>/dev/null
  EXPLORER_PID=""
  for _ in $(seq 1 150); do shell_up || return 0; sleep 0.2; done
  return 1
}
shell_restarts() { grep -cF "The desktop shell started again" "$APP_LOG" 2>/dev/null || true; }
runs() { grep -c '"run"' "$RECORDS/calls.jsonl" 2>/dev/null || true; }
layer_of() { sed -n 's/^layer \([^ ]*\) .*/\1/p' <<<"$1"; }
check "Wine's own desktop has no Progman" no_shell
restarts_at_start="$(shell_restarts)"
check "the stand-in Explorer is up (Progman)" start_explorer
type_address 'C:\users\'"$(whoami)"'\Pictures\clip one.mp4'
check "the weebp tool was asked to run the player on the clip" wait_file_has "$RECORDS/calls.jsonl" 'clip one.mp4' 90
check "and to attach it (add --wait ... --class mpv)" wait_file_has "$RECORDS/calls.jsonl" '"add","--wait"' 60
check "the player is given the control pipe of screen 0" wait_file_has "$RECORDS/calls.jsonl" 'mpv_wallpaper_0' 5
check "the program confirmed the video from the player" \
  wait_log "Video wallpaper applied successfully: clip one.mp4" 60
# The stand-in's start announced TaskbarCreated to every top-level window; long handled by now.
check "the stand-in's TaskbarCreated was handled once ($(($(shell_restarts) - restarts_at_start)))" \
  test "$(shell_restarts)" -eq $((restarts_at_start + 1))
runs_before="$(runs)"
type_address 'C:\users\'"$(whoami)"'\Pictures\clip two.mp4'
check "switching sends loadfile to the running player" wait_file_has "$RECORDS/loads.jsonl" 'clip two.mp4' 60
check "and confirms it" wait_log "Video wallpaper applied successfully: clip two.mp4" 60
check "without starting another player" test "$(runs)" -eq "$runs_before"
PLAYER_PATTERN="$(winpath "$APP" | sed 's/[\\.]/\\&/g')\\\\bin\\\\mpv\\\\mpv\\.exe"
players() { run_count "$PLAYER_PATTERN"; }
wait_runs_above() { # wait_runs_above <count> [seconds]
  local end=$((SECONDS + ${2:-60}))
  while [ $SECONDS -lt $end ]; do
    [ "$(runs)" -gt "$1" ] && return 0
    sleep 0.3
  done
  return 1
}
wait_players() { # wait_players <count> [seconds]
  local end=$((SECONDS + ${2:-30}))
  while [ $SECONDS -lt $end ]; do [ "$(players)" -eq "$1" ] && return 0; sleep 0.3; done
  return 1
}
check "one player runs ($(players))" wait_players 1
embedded="$(probe embedded 30000)"
check "the player window is a child of the WorkerW behind the icons ($embedded)" grep -q '^layer ' <<<"$embedded"
first_layer="$(layer_of "$embedded")"
wait_restarts_above() {
  local end=$((SECONDS + ${2:-30}))
  while [ $SECONDS -lt $end ]; do [ "$(shell_restarts)" -gt "$1" ] && return 0; sleep 0.2; done
  return 1
}
# A TaskbarCreated while the shell's windows stay (the taskbar alone came back): the program puts
# the running player into the layer itself, and the window the user works in keeps the keyboard.
restarts_before="$(shell_restarts)"
runs_before="$(runs)"
check "our window has the foreground" quiet probe foreground "$TITLE" 5000
probe broadcast TaskbarCreated
check "a TaskbarCreated with the shell's windows still there is noticed" wait_restarts_above "$restarts_before" 30
check "the program embeds the running player again (\"The video wallpaper is embedded in the new desktop\")" \
  wait_log "The video wallpaper is embedded in the new desktop" 30
check "no player is started for it" test "$(runs)" -eq "$runs_before"
check "the player is still in the WorkerW behind the icons" quiet probe embedded 5000
check "our window kept the foreground and the keyboard focus" question_has_keyboard "$TITLE"
check "the broadcast was handled once ($(($(shell_restarts) - restarts_before)))" \
  test "$(shell_restarts)" -eq $((restarts_before + 1))
# The shell (Explorer) starting again announces TaskbarCreated; the video must survive it. Its
# WorkerW, and the player's window in it, went with the old shell.
restarts_before="$(shell_restarts)"
runs_before="$(runs)"
check "the stand-in Explorer ends, and its windows with it" stop_explorer
check "the stand-in Explorer starts again" start_explorer
check "its TaskbarCreated is noticed (\"The desktop shell started again\")" wait_restarts_above "$restarts_before" 30
reattached() { # the player in the new shell's WorkerW, not the old one's
  local end=$((SECONDS + 60)) now
  while [ $SECONDS -lt $end ]; do
    now="$(probe embedded 2000)"
    grep -q '^layer ' <<<"$now" && [ "$(layer_of "$now")" != "$first_layer" ] && echo "  $now" && return 0
    sleep 0.3
  done
  return 1
}
check "the video is back in the new WorkerW (a new player: the old window went with the old shell)" reattached
check "and one player runs ($(players))" wait_players 1
confirmed_again() {
  local end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    [ "$(grep -cF "Video wallpaper applied successfully: clip two.mp4" "$APP_LOG")" -ge 2 ] && return 0
    sleep 0.3
  done
  return 1
}
check "the video plays on: the program confirmed clip two.mp4 again" confirmed_again
# One broadcast reaches each of the program's top-level windows; it is one restart all the same.
check "the broadcast was handled once ($(($(shell_restarts) - restarts_before)))" \
  test "$(shell_restarts)" -eq $((restarts_before + 1))
check "and the player started afresh once ($(($(runs) - runs_before)) starts)" test "$(runs)" -eq $((runs_before + 1))

# --- 6. the tray icon and its Close ------------------------------------------------------------
echo "== 6. Tray icon; its Close ends the program =="
# open_tray_menu <screenshot prefix>: right-click the icon; its menu opens.
open_tray_menu() {
  local menu
  # The menu's owner, when the program shows its window; a program started hidden: any menu.
  MENU_PID="$(probe window "$TITLE" 2000 | sed -n 's/^pid \([0-9]*\).*/\1/p')"
  MENU_PID="${MENU_PID:-0}"
  # Wine draws the tray's icons inside the taskbar, from its right end; ours is the only one.
  read -r _ _ TRAY_TOP TRAY_RIGHT TRAY_BOTTOM <<<"$(probe tray-icons | grep '^Shell_TrayWnd ')"
  xdotool mousemove $((TRAY_RIGHT - 10)) $(((TRAY_TOP + TRAY_BOTTOM) / 2)) click 3
  menu="$(probe popup "$MENU_PID" 15000)"
  check "right-clicking the tray icon opens our menu (${menu:-no menu})" test -n "$menu"
  shot "$1-tray-menu"
}
# close_from_tray <screenshot prefix>: right-click the icon, "Close", confirm.
close_from_tray() {
  open_tray_menu "$1"
  # "Close" is the menu's last entry; the question that follows has "Yes" as its default.
  xdotool key Up Return
  check "the program asks \"Close Velloria\"" quiet probe window "Close Velloria" 15000
  shot "$1-confirm-close"
  check "the question comes to the foreground with the keyboard focus" question_has_keyboard "Close Velloria"
  check "it takes the answer (Yes)" answer_default "Close Velloria"
  check "the window is gone" probe gone "$TITLE" 30000
  for _ in $(seq 1 150); do [ "$(count_velloria)" -eq 0 ] && break; sleep 0.2; done
  check "no process of ours is left ($(count_velloria))" test "$(count_velloria)" -eq 0
  # The player and the weebp tool live in the program's bin/: nothing started from there either.
  local pattern
  pattern="$(winpath "$APP" | sed 's/[\\.]/\\&/g')\\\\bin\\\\"
  for _ in $(seq 1 50); do run_has "$pattern" || break; sleep 0.2; done
  check "nor a player or weebp tool it started" run_lacks "$pattern"
  xdotool mousemove $((TRAY_RIGHT - 10)) $(((TRAY_TOP + TRAY_BOTTOM) / 2)) click 3
  no_menu() { ! probe popup "$MENU_PID" 3000 >/dev/null; }
  check "the tray icon is gone: a right-click there opens nothing" no_menu
}
close_from_tray 06

# --- 7b. restore at login, then stop ----------------------------------------------------------
echo "== 7b. The Run-key start restores the last video; Reset stops it; Close =="
runs_before="$(runs)"
# What Reset is to put back: the wallpaper the system names when the program starts.
wallpaper_at_start="$(probe wallpaper)"
start_velloria --autostart
check "the start with --autostart (as the Run key starts it) resumes the last video" \
  wait_log "Resuming the last video wallpaper: " 90
check "on the last clip" wait_runs_above "$runs_before" 60
check "with one player ($(players))" wait_players 1
grep -q 'clip two.mp4' <<<"$(tail -n 1 "$RECORDS/calls.jsonl")$(grep '"run"' "$RECORDS/calls.jsonl" | tail -n 1)" &&
  pass "the player was started on clip two.mp4" || fail "the player was started on clip two.mp4"
embedded="$(probe embedded 30000)"
check "embedded behind the icons ($embedded)" grep -q '^layer ' <<<"$embedded"
# A start at login shows no window, only the tray icon; the tray menu's "Reset to Default
# Wallpaper" (the entry above "Close") ends the video and puts the wallpaper from before it back.
applied_before="$(applied_count)"
open_tray_menu 07b-reset
xdotool key Up Up Return
check "the program asks \"Reset Velloria\"" quiet probe window "Reset Velloria" 15000
shot 07b-confirm-reset
check "the question comes to the foreground with the keyboard focus" question_has_keyboard "Reset Velloria"
check "it takes the answer (Yes)" answer_default "Reset Velloria"
check "the reset is carried out" wait_log "Performing reset without confirmation" 30
check "the player is gone ($(players))" wait_players 0
layer_empty() { ! probe embedded 1000 >/dev/null; }
check "nothing is left in the wallpaper layer" layer_empty
check "the wallpaper from before is set again" wait_applied "$applied_before" 60
check "and is the one the system names (${wallpaper_at_start:-none})" \
  test -n "$wallpaper_at_start" -a "$(probe wallpaper)" = "$wallpaper_at_start"
shot 07b-reset
close_from_tray 07b
check "the stand-in Explorer ends" stop_explorer

# --- 8. the installer --------------------------------------------------------------------------
echo "== 8. Installer: silent per-user install, Start menu, URL protocol, context menu, uninstall =="
SETUP="$(ls "$BUILD"/Velloria-*-setup.exe 2>/dev/null | tail -n 1)"
if [ -z "$SETUP" ]; then
  fail "no installer was built (makensis missing?)"
else
  USER_DIR="$WINEPREFIX/drive_c/users/$(whoami)"
  INSTALLED="$USER_DIR/AppData/Local/Programs/Velloria"
  LINK="$USER_DIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velloria.lnk"
  # The shell resolves a shortcut by its C: path, as the Start menu holds it.
  LINK_WIN='C:\users\'"$(whoami)"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Velloria.lnk'
  # run_setup <installer or uninstaller> <arguments...>: Wine's launcher may return before an
  # NSIS program ends; wait for the process itself.
  run_setup() {
    local name
    name="$(basename "$1")"
    wine "$(winpath "$1")" "${@:2}" >/dev/null 2>&1
    local rc=$?
    for _ in $(seq 1 600); do run_has "$name" || break; sleep 0.2; done
    return "$rc"
  }
  run_setup "$SETUP" /SILENT
  rc=$?
  check "\"/SILENT\" installs (exit $rc)" test "$rc" -eq 0
  check "under %LOCALAPPDATA%\\Programs\\Velloria" test -f "$INSTALLED/velloria.exe" -a -f "$INSTALLED/Qt6Core.dll" -a -f "$INSTALLED/platforms/qwindows.dll" -a -f "$INSTALLED/version.txt"
  check "with a Start-menu entry" test -f "$LINK"
  reg_has() { wine reg query "$1" /s 2>/dev/null | tr -d '\r' | grep -qiF -- "$2"; }
  check "the velloria: protocol under HKCU names the installed program" \
    reg_has 'HKCU\Software\Classes\velloria\shell\open\command' 'Programs\Velloria\velloria.exe" "%1"'
  for kind in image video; do
    check "Explorer's \"Set as wallpaper with Velloria\" for ${kind}s under HKCU" \
      reg_has "HKCU\\Software\\Classes\\SystemFileAssociations\\$kind\\shell\\Velloria" "Set as wallpaper with Velloria"
  done
  check "Apps & features lists it" reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velloria' "$VERSION"
  # The stand-ins again, where the start-up check looks (the kit has no player or weebp tool).
  mkdir -p "$INSTALLED/bin/weebp" "$INSTALLED/bin/mpv"
  cp "$APP/bin/weebp/wp.exe" "$INSTALLED/bin/weebp/wp.exe"
  cp "$APP/bin/mpv/mpv.exe" "$INSTALLED/bin/mpv/mpv.exe"
  APP="$INSTALLED"
  APP_LOG="$APP/logs/app.log"
  count_velloria() { run_count 'Programs\\Velloria\\velloria\.exe'; }
  (cd "$WORK" && wine start "$LINK_WIN" >/dev/null 2>&1)
  info="$(probe window "$TITLE" 90000)"
  check "the Start-menu entry starts the installed program (v$VERSION)" grep -qF "$TITLE$VERSION" <<<"$info"
  shot 08-installed
  close_from_tray 08

  echo "== 8b. The updater: a newer installer with its SHA-256 from the stand-in service =="
  NEXT="$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$VERSION")"
  # The newer version: this package saying NEXT, with the stand-ins the start-up check needs.
  rm -rf "$WORK/package-next"
  cp -r "$PACKAGE" "$WORK/package-next"
  echo "$NEXT" >"$WORK/package-next/version.txt"
  mkdir -p "$WORK/package-next/bin/weebp" "$WORK/package-next/bin/mpv"
  cp "$APP/bin/weebp/wp.exe" "$WORK/package-next/bin/weebp/"
  cp "$APP/bin/mpv/mpv.exe" "$WORK/package-next/bin/mpv/"
  NEXT_SETUP="$WORK/Velloria-$NEXT-setup.exe"
  makensis -V1 -DVERSION="$NEXT" -DPACKAGE_DIR="$WORK/package-next" -DOUTFILE="$NEXT_SETUP" \
    "$ROOT/data/windows/installer.nsi" >/dev/null
  NEXT_SHA="$(sha256sum "$NEXT_SETUP" | cut -d' ' -f1)"
  kill "$STAND_IN_PID" 2>/dev/null
  wait "$STAND_IN_PID" 2>/dev/null
  "$HOST_BUILD/tools/stand_in_service/velloria_stand_in" --port "$PORT" --latest-version "$NEXT" \
    --installer "$NEXT_SETUP" >"$WORK/stand_in_next.out" 2>&1 &
  STAND_IN_PID=$!
  for _ in $(seq 1 100); do grep -q '^LISTENING' "$WORK/stand_in_next.out" 2>/dev/null && break; sleep 0.1; done
  # First a manifest whose digest does not match the installer: it must be refused.
  curl -s -X POST "http://127.0.0.1:$PORT/_control/manifest?checksum=$(printf '0%.0s' $(seq 1 64))" >/dev/null
  (cd "$WORK" && wine start "$LINK_WIN" >/dev/null 2>&1)
  check "the program offers the update" quiet probe window "Update Available" 90000
  xdotool key Return
  check "a wrong digest is refused (\"Update Failed\")" quiet probe window "Update Failed" 90000
  check "and logged as a checksum mismatch" wait_log "Checksum mismatch" 10
  shot 08b-wrong-digest
  check "nothing was installed (version.txt $(cat "$INSTALLED/version.txt"))" test "$(cat "$INSTALLED/version.txt")" = "$VERSION"
  xdotool key Return
  close_from_tray 08b-refused
  # Now the true digest.
  curl -s -X POST "http://127.0.0.1:$PORT/_control/manifest?checksum=$NEXT_SHA" >/dev/null
  (cd "$WORK" && wine start "$LINK_WIN" >/dev/null 2>&1)
  check "the program offers the update again" quiet probe window "Update Available" 90000
  xdotool key Return
  check "the download is verified (\"Update Ready\")" quiet probe window "Update Ready" 120000
  xdotool key Return
  check "the installer ran with /SILENT and the new version starts (v$NEXT)" \
    quiet probe window "$TITLE$NEXT" 180000
  check "version.txt of the installed program says $NEXT" test "$(cat "$INSTALLED/version.txt" 2>/dev/null)" = "$NEXT"
  shot 08b-updated
  close_from_tray 08b-updated

  run_setup "$INSTALLED/uninstall.exe" /SILENT
  # The uninstaller runs from a copy of itself and returns at once.
  for _ in $(seq 1 300); do [ ! -e "$INSTALLED" ] && break; sleep 0.2; done
  check "the uninstaller removes the program's folder" test ! -e "$INSTALLED"
  check "and the Start-menu entry" test ! -e "$LINK"
  check "and the protocol" bash -c '! wine reg query "HKCU\\Software\\Classes\\velloria" >/dev/null 2>&1'
  check "and the context-menu entries" bash -c '! wine reg query "HKCU\\Software\\Classes\\SystemFileAssociations\\image\\shell\\Velloria" >/dev/null 2>&1'
  check "and its Apps & features entry" bash -c '! wine reg query "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velloria" >/dev/null 2>&1'
  check "but keeps the settings (HKCU\\Software\\Velloria)" quiet wine reg query 'HKCU\Software\Velloria'
  check "and the wallpapers (%USERPROFILE%\\Velloria\\Saves)" test -n "$(ls "$USER_DIR/Velloria/Saves" 2>/dev/null)"
fi

echo "== Windows program under Wine: $passed passed, $failures failed =="
[ "$failures" -eq 0 ]
