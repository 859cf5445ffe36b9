# The Debian package, made by CPack from the install rules: cpack -G DEB (in the build folder).
# Installs under /usr; the program's own libraries come from Debian's archive and are found by
# dpkg-shlibdeps; what the program only starts or loads at run time is declared by hand.
set(CPACK_PACKAGE_NAME velloria)
set(CPACK_PACKAGE_VENDOR "Velloria")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Velloria developers <packages@velloria.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Wallpaper manager for static and live wallpapers")
set(CPACK_PACKAGE_DESCRIPTION
  "Velloria sets pictures as the desktop wallpaper across every monitor and plays videos behind\n"
  "the desktop icons as live wallpapers. Wallpapers come from local files, web addresses,\n"
  "velloria: links on the Velloria web site, an interval scheduler and two shuffle buttons.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Started or loaded at run time, so no shared-library dependency shows them:
#   mpv, ffmpeg (video wallpapers, panoramic videos), xdg-utils (links, folders), the Qt X11 platform
#   and SVG plug-ins, libsecret (the credential store, opened by QtKeychain), gsettings (GNOME wallpaper).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "mpv, ffmpeg, xdg-utils, qt6-qpa-plugins, libqt6svg6, libsecret-1-0, libglib2.0-bin")
# Qt's own texts (line-edit menus, file dialogs) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velloria.org")
# The package's directories are the system's; only its files belong to it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
