#!/usr/bin/env bash
# Installs the Debian packages Velloria needs to build, run and test.
# Idempotent: installs only what is missing and does nothing when all is there.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev clang-format
  # libraries
  qt6-base-dev qt6-svg-dev qt6-httpserver-dev qt6-websockets-dev libxkbcommon-dev
  libvips-dev libtomlplusplus-dev qtkeychain-qt6-dev libmagic-dev libjpeg62-turbo-dev libpng-dev liblcms2-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run time programs and test hosts
  mpv ffmpeg xvfb xauth libglib2.0-bin gsettings-desktop-schemas dbus dbus-x11
  gnome-keyring libsecret-tools libsecret-1-0 trayer socat curl dbus-session-bus-common openssl
  libxcb1-dev libxcb-randr0-dev
  # a real window manager on the test display (desktop layer, full-screen detection)
  openbox
  # the Linux desktops' own wallpaper tools and schemas the back end tests run against, and
  # xrandr for two RandR monitors on one test screen
  x11-xserver-utils xfconf libxfconf-0-3 xfdesktop4 cinnamon-desktop-data mate-desktop-common caja sway swaybg grim pcmanfm pcmanfm-qt nodejs
  xdg-utils desktop-file-utils xdotool
  # the Debian package (dpkg-shlibdeps) and the checks of what it installs
  dpkg-dev appstream
  # Qt's own texts in the user's language
  qt6-translations-l10n
  # the accessibility tree read through AT-SPI
  at-spi2-core python3-pyatspi x11-utils
  # the static wallpaper benchmark's comparison; test images with colour profiles (Pillow, and
  # the ICC profiles of libgs-common)
  python3-pil libgs-common
  # the Win32 layer built for Windows and tested under Wine
  g++-mingw-w64-x86-64 googletest wine wine64
  # the Windows program: built against the Windows kit, packaged with NSIS, its Wine tests
  # read the screen back (xrefresh, import) and drive it (xdotool)
  libz-mingw-w64-dev nsis x11-xserver-utils imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
