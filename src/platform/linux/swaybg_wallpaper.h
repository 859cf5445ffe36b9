#pragma once

#include "platform/desktop_wallpaper.h"

#include <memory>

class QProcess;

namespace velloria {

// wlroots compositors (sway and others): a `swaybg` of our own draws the picture on every
// output. It runs for as long as the wallpaper stands; a new picture starts a new one and the
// old one ends only once the new one is seen drawing.
class SwaybgWallpaper : public DesktopWallpaper {
public:
    SwaybgWallpaper();
    ~SwaybgWallpaper() override;

    QString desktop_name() const override { return QStringLiteral("wlroots (swaybg)"); }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    // Ours while it runs; otherwise the image of a swaybg the session started, read from its
    // command line.
    std::optional<QString> current_wallpaper() override;

    // The process id of our swaybg, when one runs.
    std::optional<qint64> process_id() const;

private:
    std::unique_ptr<QProcess> running_;
    QString image_;
};

// The image a swaybg command line shows ("-i PATH", "--image PATH", "--image=PATH").
std::optional<QString> swaybg_image_argument(const QStringList& arguments);

} // namespace velloria
