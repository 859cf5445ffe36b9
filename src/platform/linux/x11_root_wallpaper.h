#pragma once

#include "platform/desktop_wallpaper.h"

namespace velloria {

// Any other X11 session: the root window's background becomes a pixmap of the composed
// canvas (each monitor its own part), published in _XROOTPMAP_ID and ESETROOT_PMAP_ID for the
// compositors and terminals that read it. The pixmap outlives our connection; the one it
// replaces, when a setter left it the same way, is freed.
class X11RootWallpaper : public DesktopWallpaper {
public:
    QString desktop_name() const override { return QStringLiteral("X11 root window"); }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    // The image we put there, while the root still shows our pixmap; no value for a background
    // set by another program (there is no path to read from a pixmap).
    std::optional<QString> current_wallpaper() override;
};

} // namespace velloria
