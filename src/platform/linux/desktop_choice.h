#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace velloria {

class DesktopWallpaper;
class GnomeSettings;

// The Linux desktops whose wallpaper we know how to set.
enum class LinuxDesktop { Gnome, Cinnamon, Mate, Xfce, Kde, Lxqt, Lxde, Wlroots, X11Root, Unknown };

// What the session tells about itself.
struct SessionFacts {
    QString current_desktop;      // XDG_CURRENT_DESKTOP, a colon-separated list
    QString session_type;         // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
    bool wayland_display = false; // WAYLAND_DISPLAY is set
    bool x_display = false;       // DISPLAY is set
    QStringList running;          // names of the user's running programs
};

SessionFacts current_session_facts();

// The first entry of XDG_CURRENT_DESKTOP that names a known desktop wins; without one, a
// desktop shell seen running, then a Wayland session (wlroots, through swaybg), then an X
// display (the root window).
LinuxDesktop choose_linux_desktop(const SessionFacts& facts);

QString linux_desktop_label(LinuxDesktop desktop);

std::shared_ptr<DesktopWallpaper> make_desktop_wallpaper(LinuxDesktop desktop, std::shared_ptr<GnomeSettings> gsettings,
                                                         const SessionFacts& facts);

} // namespace velloria
