/*
 * Sets the desktop picture by running the file manager's own command, then polls the settings
 * files until one of them names the picture. A zero exit status shows just that the command was
 * taken; the stored path is the proof. stored_wallpapers serves both this check and
 * current_wallpaper, so the two look at the same files in the same order. The flavour picks the
 * program, its mode word, the file locations and the parser: QSettings for Qt, a small key file
 * reader for Gtk.
 */
#include "platform/linux/pcmanfm_wallpaper.h"

#include "log/logging.h"
#include "platform/linux/tool_run.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace velloria {

namespace {

// The file manager saves its settings shortly after it took the command.
constexpr int kSaveWaitMs = 5000;

QString config_home()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// No value means that the file cannot be opened or has no such key in its [*] group; a bare
// "wallpaper=" yields an empty string instead. The first match wins.
std::optional<QString> gtk_wallpaper(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool in_group = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('['))) {
            // Each header line sets the flag anew, so a "wallpaper=" under a different group is
            // passed over.
            in_group = line.trimmed() == QLatin1String("[*]");
            continue;
        }
        // The line is not trimmed, because spaces at its end may belong to the file name. The 10
        // below is the length of "wallpaper=".
        if (in_group && line.startsWith(QLatin1String("wallpaper=")))
            return unescape_key_file_value(line.mid(10));
    }
    return std::nullopt;
}

} // namespace

// Works in one pass from left to right, so an escaped backslash cannot join the letter after it:
// the characters \\n give a backslash and an n, not a line break. Separate replacements, one per
// escape, would get this wrong.
QString unescape_key_file_value(const QString& raw)
{
    QString out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash that ends the text has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar e = raw.at(++i);
        switch (e.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        // Covers the doubled backslash; an unknown escape loses its backslash and keeps the
        // character.
        default: out += e;
        }
    }
    return out;
}

QString PcmanfmWallpaper::desktop_name() const
{
    return flavour_ == Flavour::Qt ? QStringLiteral("LXQt") : QStringLiteral("LXDE");
}

std::vector<QString> PcmanfmWallpaper::stored_wallpapers() const
{
    std::vector<QString> out;
    if (flavour_ == Flavour::Qt) {
        for (const char* profile : {"lxqt", "default"}) {
            const QString file =
                config_home() + QStringLiteral("/pcmanfm-qt/%1/settings.conf").arg(QLatin1String(profile));
            // Without this test a missing profile would add an empty entry, as if its file existed
            // and named no picture.
            if (!QFileInfo::exists(file))
                continue;
            // Opened anew on each call, so the polling in set_wallpaper sees what has been saved
            // since. A file without the key still adds an empty string.
            QSettings settings(file, QSettings::IniFormat);
            out.push_back(settings.value(QStringLiteral("Desktop/Wallpaper")).toString());
        }
    } else {
        for (const char* profile : {"LXDE", "default"}) {
            const QString file =
                config_home() + QStringLiteral("/pcmanfm/%1/desktop-items-0.conf").arg(QLatin1String(profile));
            if (const auto value = gtk_wallpaper(file))
                out.push_back(*value);
        }
    }
    return out;
}

bool PcmanfmWallpaper::set_wallpaper(const QString& image, const CanvasComposer&)
{
    log_info(QStringLiteral("Applying %1 wallpaper").arg(desktop_name()));
    // The canonical path is both what the tool is given and what the stored value is compared
    // with, character for character.
    const QString path = QFileInfo(image).canonicalFilePath();
    // pcmanfm hands its command line to the running desktop one line per argument: a line
    // break would split the name and set another file. (pcmanfm-qt passes it over D-Bus whole.)
    if (flavour_ == Flavour::Gtk && std::any_of(path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x20; })) {
        log_error(QStringLiteral("%1 cannot take a file name with a line break or control character: %2")
                      .arg(desktop_name(), path));
        return false;
    }
    // The path is part of one argument, so spaces in it need no quoting. The two programs use
    // different mode words, zoom and crop.
    const ToolRun run =
        flavour_ == Flavour::Qt
            ? run_tool(QStringLiteral("pcmanfm-qt"),
                       {QStringLiteral("--set-wallpaper=") + path, QStringLiteral("--wallpaper-mode=zoom")})
            : run_tool(QStringLiteral("pcmanfm"),
                       {QStringLiteral("--set-wallpaper=") + path, QStringLiteral("--wallpaper-mode=crop")});
    if (!run.ok())
        return tool_failed(QStringLiteral("Setting the %1 wallpaper").arg(desktop_name()), run);
    const QDeadlineTimer deadline(kSaveWaitMs);
    // The files are looked at before the deadline is tested, so a save that lands during the last
    // 100 ms sleep is still found.
    for (;;) {
        const std::vector<QString> stored = stored_wallpapers();
        if (std::find(stored.begin(), stored.end(), path) != stored.end())
            break;
        if (deadline.hasExpired()) {
            log_error(QStringLiteral("%1 did not keep the wallpaper: its settings name %2")
                          .arg(desktop_name(), stored.empty() ? QStringLiteral("none") : stored.front()));
            return false;
        }
        QThread::msleep(100);
    }
    log_info(QStringLiteral("Wallpaper successfully applied (Linux %1)").arg(desktop_name()));
    return true;
}

std::optional<QString> PcmanfmWallpaper::current_wallpaper()
{
    // Empty entries are skipped so that a first profile without a picture does not hide the one in
    // "default".
    for (const QString& value : stored_wallpapers()) {
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

} // namespace velloria
