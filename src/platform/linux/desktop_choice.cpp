/*
 * Works out which desktop the session runs and makes the matching wallpaper setter.
 * current_session_facts() gathers the environment and, if needed, the process list;
 * choose_linux_desktop() decides from those facts alone, without touching the system;
 * make_desktop_wallpaper() turns the choice into an object. The same name table serves the
 * gathering and the choosing, so the costly process scan is skipped when the environment names a
 * known desktop.
 */
#include "platform/linux/desktop_choice.h"

#include "platform/desktop_wallpaper.h"
#include "platform/linux/gsettings_wallpaper.h"
#include "platform/linux/kde_wallpaper.h"
#include "platform/linux/pcmanfm_wallpaper.h"
#include "platform/linux/swaybg_wallpaper.h"
#include "platform/linux/unknown_desktop_wallpaper.h"
#include "platform/linux/x11_root_wallpaper.h"
#include "platform/linux/xfce_wallpaper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include <unistd.h>

namespace velloria {

namespace {

// Compares the whole entry after trimming and lowercasing, so " KDE" matches while a longer name
// that merely contains it does not. No value lets the caller go on to the next entry.
std::optional<LinuxDesktop> desktop_named(const QString& entry, bool wayland)
{
    const QString name = entry.trimmed().toLower();
    if (name == QLatin1String("gnome") || name == QLatin1String("gnome-classic") ||
        name == QLatin1String("gnome-flashback") || name == QLatin1String("unity") || name == QLatin1String("budgie") ||
        name == QLatin1String("budgie-desktop"))
        return LinuxDesktop::Gnome;
    if (name == QLatin1String("x-cinnamon") || name == QLatin1String("cinnamon"))
        return LinuxDesktop::Cinnamon;
    if (name == QLatin1String("mate"))
        return LinuxDesktop::Mate;
    if (name == QLatin1String("xfce"))
        return LinuxDesktop::Xfce;
    if (name == QLatin1String("kde"))
        return LinuxDesktop::Kde;
    if (name == QLatin1String("lxqt"))
        return LinuxDesktop::Lxqt;
    if (name == QLatin1String("lxde"))
        return LinuxDesktop::Lxde;
    // wlroots compositors; under X11 (nested, or a stale variable) they have no layer shell for us.
    static const QStringList kWlroots{QStringLiteral("sway"),     QStringLiteral("wlroots"), QStringLiteral("river"),
                                      QStringLiteral("hyprland"), QStringLiteral("wayfire"), QStringLiteral("labwc"),
                                      QStringLiteral("niri")};
    // Without Wayland a name such as "sway" falls through to no value, and the choice goes on to
    // the later clues.
    if (wayland && kWlroots.contains(name))
        return LinuxDesktop::Wlroots;
    return std::nullopt;
}

// The user's processes' program names, from /proc.
QStringList running_programs()
{
    QStringList names;
    const uid_t me = getuid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Directories in /proc with a number for a name are processes; the rest describe the
        // system.
        entry.toLongLong(&number);
        if (!number)
            continue;
        const QString dir = proc.filePath(entry);
        // Keeps another user's desktop shell on the same machine from deciding ours.
        if (QFileInfo(dir).ownerId() != me)
            continue;
        QFile comm(dir + QStringLiteral("/comm"));
        // A process may end between the listing and this read; it is then left out. The trimming
        // drops the newline that ends comm, without which the comparison by full name would fail.
        // The kernel cuts comm to 15 characters, which the names looked for fit: the longest,
        // "mate-session", has 12.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.removeDuplicates();
    return names;
}

} // namespace

SessionFacts current_session_facts()
{
    SessionFacts facts;
    facts.current_desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    facts.session_type = qEnvironmentVariable("XDG_SESSION_TYPE").trimmed().toLower();
    // A variable that is set but empty counts as not set, here and for DISPLAY.
    facts.wayland_display = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
    facts.x_display = !qEnvironmentVariable("DISPLAY").isEmpty();
    // The process list is read only when the session names no desktop we know.
    const QStringList entries = facts.current_desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Passing true makes a wlroots name count as known whatever the session type, so it too skips
    // the scan. An empty list satisfies none_of, so an unset variable leads to the scan.
    if (std::none_of(entries.begin(), entries.end(),
                     [](const QString& e) { return desktop_named(e, true).has_value(); }))
        facts.running = running_programs();
    return facts;
}

LinuxDesktop choose_linux_desktop(const SessionFacts& facts)
{
    // The session type decides when it is "x11" or "wayland"; WAYLAND_DISPLAY is asked only for
    // other values, such as "tty" or an empty one. A session of type "x11" with WAYLAND_DISPLAY
    // set is thus treated as X11.
    const bool wayland = facts.session_type == QLatin1String("wayland") ||
                         (facts.session_type != QLatin1String("x11") && facts.wayland_display);
    // With "ubuntu:GNOME" the first entry is unknown and the second gives Gnome.
    for (const QString& entry : facts.current_desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (const auto desktop = desktop_named(entry, wayland))
            return *desktop;
    }
    // No desktop named: a desktop shell that runs tells.
    const auto runs = [&facts](const char* program) { return facts.running.contains(QLatin1String(program)); };
    // The order settles it when several of these run at once. Names are compared whole, so a
    // running "pcmanfm-qt" does not pass for "pcmanfm".
    if (runs("plasmashell"))
        return LinuxDesktop::Kde;
    if (runs("xfdesktop"))
        return LinuxDesktop::Xfce;
    if (runs("cinnamon"))
        return LinuxDesktop::Cinnamon;
    if (runs("mate-session"))
        return LinuxDesktop::Mate;
    if (runs("gnome-shell"))
        return LinuxDesktop::Gnome;
    if (runs("pcmanfm-qt"))
        return LinuxDesktop::Lxqt;
    if (runs("pcmanfm"))
        return LinuxDesktop::Lxde;
    // The session type is not enough here: type "wayland" with no WAYLAND_DISPLAY but with DISPLAY
    // set ends at the X root window.
    if (wayland && facts.wayland_display)
        return LinuxDesktop::Wlroots;
    if (facts.x_display)
        return LinuxDesktop::X11Root;
    return LinuxDesktop::Unknown;
}

QString linux_desktop_label(LinuxDesktop desktop)
{
    switch (desktop) {
    case LinuxDesktop::Gnome: return QStringLiteral("GNOME");
    case LinuxDesktop::Cinnamon: return QStringLiteral("Cinnamon");
    case LinuxDesktop::Mate: return QStringLiteral("MATE");
    case LinuxDesktop::Xfce: return QStringLiteral("Xfce");
    case LinuxDesktop::Kde: return QStringLiteral("KDE Plasma");
    case LinuxDesktop::Lxqt: return QStringLiteral("LXQt");
    case LinuxDesktop::Lxde: return QStringLiteral("LXDE");
    case LinuxDesktop::Wlroots: return QStringLiteral("wlroots (swaybg)");
    case LinuxDesktop::X11Root: return QStringLiteral("X11 root window");
    // Leaves the switch for the shared fallback. With no default label, compilers can warn when a
    // new enumerator is not handled.
    case LinuxDesktop::Unknown: break;
    }
    return QStringLiteral("unknown desktop");
}

std::shared_ptr<DesktopWallpaper> make_desktop_wallpaper(LinuxDesktop desktop, std::shared_ptr<GnomeSettings> gsettings,
                                                         const SessionFacts& facts)
{
    // The settings tool goes to the three GSettings desktops and is unused for the others; they
    // differ just in the key set they are given.
    switch (desktop) {
    case LinuxDesktop::Gnome: return std::make_shared<GsettingsWallpaper>(GsettingsWallpaper::gnome(), gsettings);
    case LinuxDesktop::Cinnamon: return std::make_shared<GsettingsWallpaper>(GsettingsWallpaper::cinnamon(), gsettings);
    case LinuxDesktop::Mate: return std::make_shared<GsettingsWallpaper>(GsettingsWallpaper::mate(), gsettings);
    case LinuxDesktop::Xfce: return std::make_shared<XfceWallpaper>();
    case LinuxDesktop::Kde: return std::make_shared<KdeWallpaper>();
    case LinuxDesktop::Lxqt: return std::make_shared<PcmanfmWallpaper>(PcmanfmWallpaper::Flavour::Qt);
    case LinuxDesktop::Lxde: return std::make_shared<PcmanfmWallpaper>(PcmanfmWallpaper::Flavour::Gtk);
    case LinuxDesktop::Wlroots: return std::make_shared<SwaybgWallpaper>();
    case LinuxDesktop::X11Root: return std::make_shared<X11RootWallpaper>();
    case LinuxDesktop::Unknown: break;
    }
    // The one place where the facts are used: the fallback object receives what the session said
    // about itself.
    return std::make_shared<UnknownDesktopWallpaper>(facts.current_desktop, facts.session_type);
}

} // namespace velloria
