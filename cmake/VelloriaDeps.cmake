# Every dependency comes from Debian's archive (tools/scripts/install-deps.sh); the Windows
# build takes them from the Windows kit (tools/scripts/windows-build.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6Keychain REQUIRED)
# libjpeg-turbo: JPEG wallpapers are decoded with it directly.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
# libpng: PNG wallpapers too, without starting libvips.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# lcms2: embedded colour profiles converted to sRGB. Optional: the Windows kit has none, and
# there RGB profiles go through Qt's colour spaces (engine/colour_profile.h).
pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)
find_package(tomlplusplus 3 REQUIRED)
if(WIN32)
  # No D-Bus, libmagic, libvips or xcb on Windows: the media check reads content signatures
  # and the image library is Qt's image plugins (engine/image_library_qt.cpp).
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg)
  set(VELLORIA_HAVE_VIPS OFF)
  set(VELLORIA_HAVE_MAGIC OFF)
else()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Test DBus)
  find_package(GTest REQUIRED)
  pkg_check_modules(MAGIC REQUIRED IMPORTED_TARGET libmagic)
  pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp>=8.14)
  # libwebp's own decoder checks a WebP body that libvips' loader may pass with damage in it.
  pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
  set(VELLORIA_HAVE_VIPS ON)
  set(VELLORIA_HAVE_MAGIC ON)
  # Tests only: closing a window of a child process on the test display.
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  if(NOT APPLE)
    # The desktop-layer window and the full-screen watch of the video wallpaper.
    pkg_check_modules(X11XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)
  endif()
endif()
