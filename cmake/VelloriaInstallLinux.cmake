# Linux desktop integration of the packaged layout (included by VelloriaInstall.cmake):
#   <prefix>/bin/velloria -> ../lib/velloria/velloria                 the launcher link
#   <prefix>/share/applications/<id>.desktop                          menu entry, velloria: links, Open with
#   <prefix>/share/metainfo/<id>.metainfo.xml                         AppStream description
#   <prefix>/share/icons/hicolor/{16x16..512x512,scalable}/apps/<id>  the application icon
#   <prefix>/share/man/man1/velloria.1                                the manual page
# Every file is written by file(INSTALL), so install_manifest.txt (and a package's file list) names
# each one, and removing the listed files leaves nothing of ours behind.
set(VELLORIA_LINUX_STAGE "${CMAKE_BINARY_DIR}/linux-install")

# The link is made in the build tree and installed as the link it is.
file(MAKE_DIRECTORY "${VELLORIA_LINUX_STAGE}/bin")
file(CREATE_LINK "../${VELLORIA_PACKAGE_DIR}/velloria" "${VELLORIA_LINUX_STAGE}/bin/velloria" SYMBOLIC)
install(FILES "${VELLORIA_LINUX_STAGE}/bin/velloria" DESTINATION ${CMAKE_INSTALL_BINDIR})

# The entry's Exec names the prefix actually installed to (cmake --install --prefix, or the
# package's /usr), so it is filled in at install time, then installed like any other file.
install(CODE "
  set(VELLORIA_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/desktop/${VELLORIA_APP_ID}.desktop.in\")
  set(VELLORIA_DESKTOP_STAGE \"${VELLORIA_LINUX_STAGE}/applications\")
  set(VELLORIA_EXEC_RELATIVE \"${VELLORIA_PACKAGE_DIR}/velloria\")
  set(VELLORIA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VELLORIA_APP_ID \"${VELLORIA_APP_ID}\")
")
install(SCRIPT cmake/InstallDesktopEntry.cmake)

install(FILES data/metainfo/${VELLORIA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Rendered by the build (cmake/VelloriaIcons.cmake): PNGs at every theme size and the scalable SVG.
foreach(size IN LISTS VELLORIA_HICOLOR_SIZES)
  install(FILES "${VELLORIA_ICON_DIR}/hicolor/${size}x${size}/apps/${VELLORIA_APP_ID}.png"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES "${VELLORIA_ICON_DIR}/hicolor/scalable/apps/${VELLORIA_APP_ID}.svg"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/man/velloria.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(cmake/VelloriaPackageDeb.cmake)
