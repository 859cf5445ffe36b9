#pragma once

#include "platform/desktop_wallpaper.h"

#include <QStringList>

namespace velloria {

// wlroots compositors (sway and others): a `swaybg` of our own draws the picture on every
// output. It keeps running for as long as the wallpaper stands, also after the program ends
// (as a desktop's own setting would); a new picture starts a new one, and only once that one
// is seen drawing are the older ones on this display ended (the session's own included: on
// the same layer the older surface would stay on top).
class SwaybgWallpaper : public DesktopWallpaper {
public:
    QString desktop_name() const override { return QStringLiteral("wlroots (swaybg)"); }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    // The image of the swaybg seen on this display, read from its command line.
    std::optional<QString> current_wallpaper() override;

    struct Running {
        qint64 pid = 0;
        QStringList arguments; // without the program
    };
    // This user's swaybg processes drawing on our Wayland display, oldest first.
    static std::vector<Running> running_on_this_display();
};

// The image a swaybg command line shows ("-i PATH", "--image PATH", "--image=PATH").
std::optional<QString> swaybg_image_argument(const QStringList& arguments);

} // namespace velloria
