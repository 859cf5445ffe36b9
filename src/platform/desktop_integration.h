#pragma once

#include <QString>

namespace velloria {

// How the desktop hands "velloria:" links to the program and starts it at login, per user.
// Linux: the installed .desktop entry named by kDesktopEntryName, xdg-mime, and an entry in
// $XDG_CONFIG_HOME/autostart. Windows: the per-user URL protocol and the per-user Run key,
// through the platform backend's Windows desktop (the simulated one in tests).
namespace desktop_integration {

// The reverse-DNS application ID: the desktop entry's and the icon's name, the Wayland app id, the
// X11 window class and the application name notifications carry. The build's VELLORIA_APP_ID matches.
inline constexpr const char* kApplicationId = "org.velloria.Velloria";
inline constexpr const char* kDesktopEntryName = "org.velloria.Velloria.desktop";
// The entry's name before the ID: a link default or a login start of that name is moved over.
inline constexpr const char* kLegacyDesktopEntryName = "velloria.desktop";
inline constexpr const char* kLinkMimeType = "x-scheme-handler/velloria";
// The argument the login start passes. It is no link, so the program starts hidden in the tray.
inline constexpr const char* kAutostartArgument = "--autostart";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "Velloria";
inline constexpr const char* kUrlProtocolCommandKey = "Software\\Classes\\velloria\\shell\\open\\command";

// Makes links open `executable` unless the desktop already has a handler of its own choosing:
// on Linux only when no handler is set at all or the old entry name holds it (a user's other
// choice is respected), on Windows when the registration is missing or names another program.
// On Linux it also moves a login start of the old entry name to the new one. Answers whether
// links reach this program afterwards.
bool ensure_link_handler(const QString& executable);

// The command line the system runs for a link on Windows: "<exe>" "%1".
QString windows_link_command(const QString& executable);

bool autostart_enabled();
// Installs (the program is started with kAutostartArgument at login) or removes the login
// start. Answers false when the change could not be made.
bool set_autostart(bool enabled, const QString& executable);

// The Linux autostart entry's path (and the old name's) and the Exec value that starts `executable` from it.
QString autostart_entry_path();
QString legacy_autostart_entry_path();
QString desktop_exec_line(const QString& executable, const QString& arguments);

} // namespace desktop_integration

} // namespace velloria
