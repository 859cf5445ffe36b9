#pragma once

#include "platform/desktop_wallpaper.h"

namespace velloria {

// A session whose desktop we cannot reach: every set is refused, and says why.
class UnknownDesktopWallpaper : public DesktopWallpaper {
public:
    UnknownDesktopWallpaper(QString current_desktop, QString session_type);

    QString desktop_name() const override { return QStringLiteral("unknown desktop"); }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    std::optional<QString> current_wallpaper() override;
    std::optional<QString> unsupported_reason() const override { return problem(); }

    // "No way is known to set the wallpaper on this desktop (...)".
    QString problem() const;

private:
    QString current_desktop_;
    QString session_type_;
};

} // namespace velloria
