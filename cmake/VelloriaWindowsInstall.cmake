# Packaged Windows layout: one self-contained folder, the installer's payload.
#   velloria.exe, the DLLs it needs        the application root
#   platforms/ styles/ imageformats/ iconengines/ tls/   the Qt plugins it loads
#   bin/ ui/style/ translations/            shipped data
#   version.txt                             the build version
#   logs/                                   the writable log folder
# The folder carries no "velloria.devtree" marker: the program knows it runs packaged.
set(VELLORIA_KIT_DIR "${QT6_INSTALL_PREFIX}")
install(TARGETS velloria RUNTIME DESTINATION .)
install(DIRECTORY data/bin data/ui data/translations DESTINATION .)
install(FILES data/version.txt DESTINATION .)
install(FILES ${VELLORIA_ICON_DIR}/icon.ico DESTINATION bin/media)
install(DIRECTORY DESTINATION logs)

set(VELLORIA_QT_PLUGINS
  platforms/qwindows.dll
  styles/qwindowsvistastyle.dll
  iconengines/qsvgicon.dll
  imageformats/qgif.dll imageformats/qico.dll imageformats/qjpeg.dll imageformats/qsvg.dll
  imageformats/qtiff.dll imageformats/qwebp.dll
  tls/qschannelbackend.dll tls/qcertonlybackend.dll)
foreach(plugin IN LISTS VELLORIA_QT_PLUGINS)
  get_filename_component(dir "${plugin}" DIRECTORY)
  install(FILES "${VELLORIA_KIT_DIR}/plugins/${plugin}" DESTINATION "${dir}")
endforeach()

# The DLLs: whatever the exe and the plugins import, from the kit (cmake/WindowsRuntimeDlls.cmake).
set(_velloria_plugin_files ${VELLORIA_QT_PLUGINS})
list(TRANSFORM _velloria_plugin_files PREPEND "${VELLORIA_KIT_DIR}/plugins/")
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" -DOBJDUMP=${CMAKE_OBJDUMP} -DSEARCH=${VELLORIA_KIT_DIR}/bin
    -DSYSTEM_LIBS=/usr/x86_64-w64-mingw32/lib \"-DDEST=\${CMAKE_INSTALL_PREFIX}\"
    \"-DFILES=$<TARGET_FILE:velloria>;${_velloria_plugin_files}\"
    -P \"${PROJECT_SOURCE_DIR}/cmake/WindowsRuntimeDlls.cmake\" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"the DLLs of velloria.exe could not be gathered\")
  endif()
")
