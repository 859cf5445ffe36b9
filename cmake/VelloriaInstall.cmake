# Packaged layout: one self-contained folder, as on Windows, plus a launcher link on the PATH.
#   <prefix>/lib/velloria/velloria                      the executable (application root)
#   <prefix>/lib/velloria/lib/libvelloria_gui.so        the GUI part, loaded by a primary instance only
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
# The GUI part, loaded from lib/ beside the executable by a primary instance.
install(TARGETS velloria_gui LIBRARY DESTINATION ${VELLORIA_PACKAGE_DIR}/lib)
install(DIRECTORY data/bin data/ui data/translations DESTINATION ${VELLORIA_PACKAGE_DIR} PATTERN ".gitkeep" EXCLUDE)
install(FILES data/version.txt DESTINATION ${VELLORIA_PACKAGE_DIR})
# The tray icon is rendered from the icon set, like the resources.
install(FILES ${VELLORIA_ICON_DIR}/icon.ico DESTINATION ${VELLORIA_PACKAGE_DIR}/bin/media)
if(UNIX AND NOT APPLE)
  include(cmake/VelloriaInstallLinux.cmake)
endif()
