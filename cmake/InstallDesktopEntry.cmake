# Run at install time (install(SCRIPT)); the VELLORIA_* values are set before it. Fills the desktop
# entry in for the prefix actually installed to and installs it with file(INSTALL), which also
# lists it in the install manifest.
# The template's @NAME@ placeholders stay literal text here.
cmake_policy(PUSH)
cmake_policy(SET CMP0053 NEW)
set(exe "${CMAKE_INSTALL_PREFIX}/${VELLORIA_EXEC_RELATIVE}")
# Quoted only where the path needs it: the generic opener of older xdg-utils takes the first word
# of Exec literally, quotes included.
if(exe MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${exe}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(exe "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" exe "${exe}")
file(READ "${VELLORIA_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@VELLORIA_EXEC@" "${exe}" entry "${entry}")
string(REPLACE "@VELLORIA_APP_ID@" "${VELLORIA_APP_ID}" entry "${entry}")
# One staging folder per destination: installs to several prefixes may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${VELLORIA_DESKTOP_STAGE}/${destination}/${VELLORIA_APP_ID}.desktop")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELLORIA_DATADIR}/applications" TYPE FILE FILES "${staged}")
# No update-desktop-database here: its cache would be a file no manifest lists. Desktops read the
# entries themselves, the program registers its link handler at its first start, and a package's
# triggers refresh the system caches.
cmake_policy(POP)
