# Run at install time (install(SCRIPT)); VELLORIA_DESKTOP_TEMPLATE and VELLORIA_EXEC_RELATIVE are set
# before it. Writes the desktop entry for the prefix actually installed to.
set(exe "${CMAKE_INSTALL_PREFIX}/${VELLORIA_EXEC_RELATIVE}")
# Quoted only where the path needs it: the generic opener of older xdg-utils takes the first word
# of Exec literally, quotes included.
if(exe MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${exe}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(exe "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" exe "${exe}")
set(apps "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELLORIA_DATADIR}/applications")
file(READ "${VELLORIA_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@VELLORIA_EXEC@" "${exe}" entry "${entry}")
file(MAKE_DIRECTORY "${apps}")
file(WRITE "${apps}/velloria.desktop" "${entry}")
message(STATUS "Installing: ${apps}/velloria.desktop")
# A staged install (DESTDIR) leaves the cache to the package's own scripts.
find_program(update_desktop_database update-desktop-database)
if(update_desktop_database AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${update_desktop_database}" -q "${apps}")
endif()
