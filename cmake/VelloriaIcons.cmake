# The icon set: SVG sources in data/icons, rendered at build time by tools/icon_render.
# Change a drawing there, or a tint here, and every PNG, the ICO and the resource follow.
set(VELLORIA_ICON_NAMES film link languages circle_plus settings timer log-in heart upload image images
  sparkles shuffle wallpaper)
# Light grey for plain (dark-theme) icons, the accent blue for highlighted ones.
# The accent matches the "primary" blue of data/ui/style/style.qss.
set(VELLORIA_ICON_PLAIN_COLOUR "#e6e9f0")
set(VELLORIA_ICON_ACCENT_COLOUR "#4c8dff")
set(VELLORIA_ICON_SOURCE_DIR "${PROJECT_SOURCE_DIR}/data/icons")
# The fixed sizes of the application icon in the hicolor theme (besides the scalable SVG).
set(VELLORIA_HICOLOR_SIZES 16 22 24 32 48 64 128 256 512)

# velloria_add_icon_resources(<target>)
# Renders the set into VELLORIA_ICON_DIR and compiles it into <target> as the resource
# collection "velloria_icons" (paths :/icons/icons/<file>). Also renders the application icon
# for the desktop icon theme (VELLORIA_ICON_DIR/hicolor). Creates the target velloria_icons for anything that needs the files.
function(velloria_add_icon_resources target)
  set(out "${VELLORIA_ICON_DIR}")
  # A sanitizer build runs the renderer too; its exit must not hinge on leaks inside Qt.
  # A cross build cannot run its own renderer: it names a host-built one (VELLORIA_ICON_RENDER).
  if(VELLORIA_ICON_RENDER)
    set(render "${VELLORIA_ICON_RENDER}")
    set(render_dep "${VELLORIA_ICON_RENDER}")
  else()
    set(render ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 "$<TARGET_FILE:velloria_icon_render>")
    set(render_dep velloria_icon_render)
  endif()
  set(files "")
  set(qrc_entries "")
  # <kind> <source> <file in out> <size> [colour]
  macro(_velloria_icon kind src file size)
    add_custom_command(OUTPUT "${out}/${file}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/style"
      COMMAND ${render} ${kind} "${VELLORIA_ICON_SOURCE_DIR}/${src}" "${out}/${file}" ${size} ${ARGN}
      DEPENDS ${render_dep} "${VELLORIA_ICON_SOURCE_DIR}/${src}"
      COMMENT "Rendering icon ${file}" VERBATIM)
    list(APPEND files "${out}/${file}")
  endmacro()

  foreach(name IN LISTS VELLORIA_ICON_NAMES)
    _velloria_icon(png ${name}.svg ${name}.png 24 "${VELLORIA_ICON_PLAIN_COLOUR}")
    # Drawn again at twice the size: QIcon takes name@2x.png on a 200 % screen instead of scaling.
    _velloria_icon(png ${name}.svg ${name}@2x.png 48 "${VELLORIA_ICON_PLAIN_COLOUR}")
    _velloria_icon(png ${name}.svg ${name}_blue.png 64 "${VELLORIA_ICON_ACCENT_COLOUR}")
  endforeach()
  _velloria_icon(png check.svg check.png 64 "#ffffff")
  # The window and tray icon: one image per size a desktop asks for, up to 200 % and the 256 px view.
  _velloria_icon(ico app_icon.svg icon.ico "16,24,32,48,64,256")
  add_custom_command(OUTPUT "${out}/logo_biale.svg"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VELLORIA_ICON_SOURCE_DIR}/logo_biale.svg" "${out}/logo_biale.svg"
    DEPENDS "${VELLORIA_ICON_SOURCE_DIR}/logo_biale.svg" VERBATIM)
  list(APPEND files "${out}/logo_biale.svg")

  foreach(file IN LISTS files)
    get_filename_component(base "${file}" NAME)
    string(APPEND qrc_entries "    <file alias=\"icons/${base}\">${base}</file>\n")
  endforeach()

  # Arrows the stylesheet draws in spin and combo boxes, kept apart from the icon set (:/style/...).
  set(style_entries "")
  foreach(name chevron_up chevron_down)
    _velloria_icon(png ${name}.svg style/${name}.png 32 "#a4adbf")
    string(APPEND style_entries "    <file alias=\"${name}.png\">style/${name}.png</file>\n")
  endforeach()
  file(CONFIGURE OUTPUT "${out}/velloria_icons.qrc" CONTENT
    "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/icons\">\n${qrc_entries}  </qresource>\n  <qresource prefix=\"/style\">\n${style_entries}  </qresource>\n</RCC>\n")

  # The application icon of the desktop's icon theme, named by the application ID: the
  # scalable drawing and a PNG for each fixed size a theme looks up.
  set(hicolor "")
  foreach(size IN LISTS VELLORIA_HICOLOR_SIZES)
    set(png "${out}/hicolor/${size}x${size}/apps/${VELLORIA_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/hicolor/${size}x${size}/apps"
      COMMAND ${render} png "${VELLORIA_ICON_SOURCE_DIR}/app_icon.svg" "${png}" ${size}
      DEPENDS ${render_dep} "${VELLORIA_ICON_SOURCE_DIR}/app_icon.svg"
      COMMENT "Rendering the ${size} px application icon" VERBATIM)
    list(APPEND hicolor "${png}")
  endforeach()
  set(svg "${out}/hicolor/scalable/apps/${VELLORIA_APP_ID}.svg")
  add_custom_command(OUTPUT "${svg}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/hicolor/scalable/apps"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VELLORIA_ICON_SOURCE_DIR}/app_icon.svg" "${svg}"
    DEPENDS "${VELLORIA_ICON_SOURCE_DIR}/app_icon.svg" VERBATIM)
  list(APPEND hicolor "${svg}")

  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/qrc_velloria_icons.cpp")
  add_custom_command(OUTPUT "${cpp}"
    COMMAND Qt6::rcc --no-zstd --name velloria_icons --output "${cpp}" "${out}/velloria_icons.qrc"
    DEPENDS ${files} "${out}/velloria_icons.qrc"
    COMMENT "Packing the icon resources" VERBATIM)
  set_source_files_properties("${cpp}" PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE "${cpp}")
  add_custom_target(velloria_icons DEPENDS ${files} ${hicolor} "${cpp}")
  add_dependencies(${target} velloria_icons)
endfunction()
