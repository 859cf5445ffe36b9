#pragma once

#include "platform/desktop_wallpaper.h"

namespace velloria {

// KDE Plasma: a script handed to plasmashell over D-Bus (org.kde.PlasmaShell.evaluateScript)
// puts the picture on every desktop (each monitor and activity) and reads them back.
class KdeWallpaper : public DesktopWallpaper {
public:
    QString desktop_name() const override { return QStringLiteral("KDE Plasma"); }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    std::optional<QString> current_wallpaper() override;

    // The scripts, with the picture's address as a JSON string literal: no path can end the
    // literal and become script.
    static QString set_script(const QString& image_url);
    static QString read_script();
};

} // namespace velloria
