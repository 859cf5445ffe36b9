# Packaged layout: one self-contained folder, as on Windows, plus a launcher link on the PATH.
#   <prefix>/lib/velloria/velloria                      the executable (application root)
#   <prefix>/lib/velloria/lib/libvelloria_vips.so       the image library module, loaded on first use
#   <prefix>/lib/velloria/{bin,ui/style,translations}   shipped data (resource root = application root)
#   <prefix>/lib/velloria/version.txt                   the build version
#   <prefix>/bin/velloria -> ../lib/velloria/velloria
# The installed tree carries no "velloria.devtree" marker, which is how the program knows it runs packaged;
# it then logs into $XDG_STATE_HOME/Velloria/logs, never into this tree.
include(GNUInstallDirs)
set(VELLORIA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/velloria)
install(TARGETS velloria RUNTIME DESTINATION ${VELLORIA_PACKAGE_DIR})
# The image library module, loaded from lib/ beside the executable.
install(TARGETS velloria_vips LIBRARY DESTINATION ${VELLORIA_PACKAGE_DIR}/lib)
install(DIRECTORY data/bin data/ui data/translations DESTINATION ${VELLORIA_PACKAGE_DIR})
install(FILES data/version.txt DESTINATION ${VELLORIA_PACKAGE_DIR})
# The tray icon is rendered from the icon set, like the resources.
install(FILES ${VELLORIA_ICON_DIR}/icon.ico DESTINATION ${VELLORIA_PACKAGE_DIR}/bin/media)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velloria\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"../${VELLORIA_PACKAGE_DIR}/velloria\" \"\${link}\" SYMBOLIC)
")

# The desktop's hand-off of velloria: links and the menu entry. Written at install time, so the
# entry names the prefix actually installed to (cmake --install --prefix ...).
install(FILES ${VELLORIA_ICON_DIR}/hicolor/256x256/apps/velloria.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(CODE "
  set(VELLORIA_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/desktop/velloria.desktop.in\")
  set(VELLORIA_EXEC_RELATIVE \"${VELLORIA_PACKAGE_DIR}/velloria\")
  set(VELLORIA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
install(SCRIPT cmake/InstallDesktopEntry.cmake)

install(FILES data/man/velloria.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
