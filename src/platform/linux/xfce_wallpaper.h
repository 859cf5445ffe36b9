#pragma once

#include "platform/desktop_wallpaper.h"

#include <QStringList>

namespace velloria {

// Xfce: every backdrop the desktop keeps in xfconf (each screen, monitor and workspace) gets
// the picture, zoomed, through `xfconf-query`.
class XfceWallpaper : public DesktopWallpaper {
public:
    QString desktop_name() const override { return QStringLiteral("Xfce"); }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    std::optional<QString> current_wallpaper() override;

    // The backdrop image properties that exist now, in order; empty when none (or xfconf fails).
    static QStringList image_properties();
};

} // namespace velloria
