# Every dependency comes from Debian's archive (tools/scripts/install-deps.sh).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Test DBus)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6Keychain REQUIRED)
pkg_check_modules(MAGIC REQUIRED IMPORTED_TARGET libmagic)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp>=8.14)
# libjpeg-turbo: JPEG wallpapers are decoded with it directly.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
# libpng: PNG wallpapers too, without starting libvips.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# lcms2: embedded colour profiles converted to sRGB. Optional: the Windows kit has none, and
# there RGB profiles go through Qt's colour spaces (engine/colour_profile.h).
pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)
find_package(tomlplusplus 3 REQUIRED)
# Tests only: closing a window of a child process on the test display.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
if(UNIX AND NOT APPLE)
  # The desktop-layer window and the full-screen watch of the video wallpaper.
  pkg_check_modules(X11XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)
endif()
