#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velloria {

// The picture composed over the monitors: each monitor's rectangle filled cover-style, black
// where no monitor lies. Pixel (0, 0) is the top-left corner of the box around all monitors.
class WallpaperCanvas {
public:
    virtual ~WallpaperCanvas() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Row y, top row first: width() pixels of blue, green, red.
    virtual const std::uint8_t* bgr_row(int y) const = 0;
};

// Composes the wallpaper for these monitor rectangles. Throws when the image cannot be used.
using CanvasComposer = std::function<std::unique_ptr<WallpaperCanvas>(const std::vector<QRect>& monitors)>;

// One desktop's own way of showing a static wallpaper (Linux desktops; Windows has its own path).
class DesktopWallpaper {
public:
    virtual ~DesktopWallpaper() = default;
    // The desktop as log lines name it ("Xfce", "X11 root window", ...).
    virtual QString desktop_name() const = 0;
    // `image` exists and has been checked to be an image. True only once the desktop is seen
    // holding it (the value read back, the root pixmap in place); on failure the previous
    // wallpaper stays. May throw on an unexpected fault.
    virtual bool set_wallpaper(const QString& image, const CanvasComposer& compose) = 0;
    // The wallpaper shown now, as a path where the desktop tells one; no value otherwise.
    virtual std::optional<QString> current_wallpaper() = 0;
    // Why no wallpaper can be set on this desktop at all; no value where one can be tried.
    virtual std::optional<QString> unsupported_reason() const { return std::nullopt; }
};

} // namespace velloria
