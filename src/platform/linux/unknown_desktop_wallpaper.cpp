/*
 * Stands in where the desktop is not recognised: setting logs the reason and returns false,
 * reading logs it and gives no value, and both take their text from problem().
 */
#include "platform/linux/unknown_desktop_wallpaper.h"

#include "log/logging.h"

namespace velloria {

UnknownDesktopWallpaper::UnknownDesktopWallpaper(QString current_desktop, QString session_type)
    : current_desktop_(std::move(current_desktop)), session_type_(std::move(session_type))
{
}

QString UnknownDesktopWallpaper::problem() const
{
    // An empty value reads as "unset", so the message never shows a blank.
    const auto shown = [](const QString& value) { return value.isEmpty() ? QStringLiteral("unset") : value; };
    return QStringLiteral("No way is known to set the wallpaper on this desktop (XDG_CURRENT_DESKTOP %1, session %2)")
        .arg(shown(current_desktop_), shown(session_type_));
}

bool UnknownDesktopWallpaper::set_wallpaper(const QString&, const CanvasComposer&)
{
    log_error(problem());
    return false;
}

std::optional<QString> UnknownDesktopWallpaper::current_wallpaper()
{
    log_warning(problem());
    return std::nullopt;
}

} // namespace velloria
