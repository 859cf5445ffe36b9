#include "platform/desktop_integration.h"

#include "log/logging.h"
#include "platform/platform_backend.h"
#include "platform/silent_process.h"
#include "platform/windows_desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace velloria::desktop_integration {

namespace {

// Applies to each xdg-mime run; linux_link_handler may make two in a row.
constexpr int kToolTimeoutMs = 10000;

std::shared_ptr<WindowsDesktop> windows_desktop()
{
    const PlatformBackend backend = platform_backend();
    // Null means "not Windows" to the callers, which then go on to the Linux check.
    return backend.os == OsKind::Windows ? backend.windows : nullptr;
}

bool on_linux()
{
    return platform_backend().os == OsKind::Linux;
}

QString xdg_mime_default()
{
    SilentRunOptions options;
    options.timeout_ms = kToolTimeoutMs;
    const SilentRunResult result = run_silent_blocking(
        {QStringLiteral("xdg-mime"), QStringLiteral("query"), QStringLiteral("default"), QLatin1String(kLinkMimeType)},
        options);
    if (!result.succeeded())
        return {};
    // The tool ends its answer with a line break, which would make the comparison with the entry
    // name fail.
    return QString::fromUtf8(result.standard_output).trimmed();
}

bool linux_link_handler()
{
    const QString entry = QLatin1String(kDesktopEntryName);
    if (QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry).isEmpty()) {
        log_debug(QStringLiteral("No installed %1; links are not registered").arg(entry));
        return false;
    }
    const QString current = xdg_mime_default();
    if (current == entry)
        return true;
    // The default an older install set under the entry's old name is ours: it moves with the entry.
    const bool ours_by_old_name = current == QLatin1String(kLegacyDesktopEntryName);
    if (!current.isEmpty() && !ours_by_old_name) {
        log_info(QStringLiteral("velloria: links are handled by %1; leaving that choice alone").arg(current));
        return false;
    }
    SilentRunOptions options;
    options.timeout_ms = kToolTimeoutMs;
    const SilentRunResult result = run_silent_blocking(
        {QStringLiteral("xdg-mime"), QStringLiteral("default"), entry, QLatin1String(kLinkMimeType)}, options);
    if (!result.succeeded()) {
        log_warning(
            QStringLiteral("Could not register the velloria: link handler: %1")
                .arg(result.error.isEmpty() ? QString::fromUtf8(result.standard_error).trimmed() : result.error));
        return false;
    }
    log_info(QStringLiteral("Registered %1 as the handler of velloria: links").arg(entry));
    return true;
}

// A login start written under the old entry name becomes the new one, for the running executable.
void migrate_legacy_autostart(const QString& executable)
{
    const QString legacy = legacy_autostart_entry_path();
    if (!QFileInfo::exists(legacy))
        return;
    if (set_autostart(true, executable)) {
        log_info(QStringLiteral("Moved the login start to %1").arg(QLatin1String(kDesktopEntryName)));
    } else {
        log_warning(QStringLiteral("Could not move the login start to %1").arg(QLatin1String(kDesktopEntryName)));
    }
}

bool windows_link_handler(WindowsDesktop& desktop, const QString& executable)
{
    const QString wanted = windows_link_command(executable);
    const std::optional<QString> current =
        desktop.registry_get_string(RegistryRoot::CurrentUser, QLatin1String(kUrlProtocolCommandKey), QString());
    if (current && current->compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    if (!desktop.register_url_protocol(QDir::toNativeSeparators(executable))) {
        log_warning(QStringLiteral("Could not register the velloria: link handler"));
        return false;
    }
    log_info(
        QStringLiteral("Registered %1 as the handler of velloria: links").arg(QDir::toNativeSeparators(executable)));
    return true;
}

// The quotes keep a path with blanks together: C:/My Apps/v.exe becomes "C:\My Apps\v.exe"
// --autostart.
QString windows_autostart_command(const QString& executable)
{
    return QStringLiteral("\"%1\" %2").arg(QDir::toNativeSeparators(executable), QLatin1String(kAutostartArgument));
}

QString desktop_quote(const QString& argument)
{
    // Quoted only where needed: the generic opener of older xdg-utils takes the first word of
    // Exec literally, quotes included.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (std::none_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); }))
        return argument;
    // Inside a quoted Exec argument these four are escaped with a backslash.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString windows_link_command(const QString& executable)
{
    // Both places are filled by one arg call in a single pass, so the inserted %1 stays in the
    // text for the system to replace with the link, and a percent marker in the path is not filled
    // in either.
    return QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(executable), QStringLiteral("%1"));
}

// The arguments are appended as given, so a caller must quote them where needed. The path /opt/a$b
// is first quoted as "/opt/a\$b" and ends up as "/opt/a\\$b"; a folder named 50% is written as
// 50%%.
QString desktop_exec_line(const QString& executable, const QString& arguments)
{
    // Quoting comes before the escaping below, because the backslashes it adds must be doubled as
    // well.
    QString line = desktop_quote(executable);
    if (!arguments.isEmpty())
        line += QLatin1Char(' ') + arguments;
    // The value is a desktop-entry string (backslashes escaped once more) and a field code
    // template (a literal percent doubled).
    line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    line.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return line;
}

bool ensure_link_handler(const QString& executable)
{
    try {
        if (const auto desktop = windows_desktop())
            return windows_link_handler(*desktop, executable);
        if (on_linux()) {
            migrate_legacy_autostart(executable);
            return linux_link_handler();
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Link handler registration failed: %1").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

QString autostart_entry_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QLatin1String(kDesktopEntryName);
}

QString legacy_autostart_entry_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QLatin1String(kLegacyDesktopEntryName);
}

bool autostart_enabled()
{
    if (const auto desktop = windows_desktop())
        return desktop
            ->registry_get_string(RegistryRoot::CurrentUser, QLatin1String(kRunKey), QLatin1String(kRunValueName))
            .has_value();
    if (on_linux())
        return QFileInfo::exists(autostart_entry_path()) || QFileInfo::exists(legacy_autostart_entry_path());
    return false;
}

bool set_autostart(bool enabled, const QString& executable)
{
    if (const auto desktop = windows_desktop()) {
        const QString key = QLatin1String(kRunKey);
        const QString name = QLatin1String(kRunValueName);
        return enabled ? desktop->registry_set_string(RegistryRoot::CurrentUser, key, name,
                                                      windows_autostart_command(executable))
                       : desktop->registry_delete_value(RegistryRoot::CurrentUser, key, name);
    }
    if (!on_linux())
        return false;
    const QString path = autostart_entry_path();
    if (!enabled) {
        bool removed = true;
        for (const QString& entry : {path, legacy_autostart_entry_path()})
            removed = (!QFileInfo::exists(entry) || QFile::remove(entry)) && removed;
        return removed;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Velloria\n"
                       "Comment=Live wallpaper manager\n"
                       "Exec=%1\n"
                       "Icon=%2\n"
                       "Terminal=false\n"
                       "StartupWMClass=%2\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(desktop_exec_line(executable, QLatin1String(kAutostartArgument)), QLatin1String(kApplicationId));
    file.write(text.toUtf8());
    if (!file.commit())
        return false;
    // One login start only, under the current name.
    QFile::remove(legacy_autostart_entry_path());
    return true;
}

} // namespace velloria::desktop_integration
