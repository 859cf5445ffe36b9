# Packaged layout:
#   <prefix>/bin/velloria                      the executable
#   <prefix>/share/velloria/                   the resource root: bin/, ui/style/, translations/, version.txt
# The installed tree carries no "velloria.devtree" marker, which is how the program knows it runs packaged.
include(GNUInstallDirs)
install(TARGETS velloria RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(VELLORIA_RESOURCE_DEST ${CMAKE_INSTALL_DATADIR}/velloria)
install(DIRECTORY data/bin data/ui data/translations DESTINATION ${VELLORIA_RESOURCE_DEST})
install(FILES data/version.txt DESTINATION ${VELLORIA_RESOURCE_DEST})
