/*
 * Chooses the Linux wallpaper back end and supplies a composer that stitches one image across the
 * monitors in memory. Calling the composer turns the monitor rectangles into areas, composes a
 * bitmap and wraps it in a canvas that hands out its rows top to bottom.
 */
#include "engine/desktop_canvas.h"

#include "engine/stitched_canvas.h"
#include "platform/platform_backend.h"

#ifndef Q_OS_WIN
#include "platform/linux/gsettings_wallpaper.h"
#endif

namespace velloria {

namespace {

class StitchedWallpaperCanvas : public WallpaperCanvas {
public:
    // The header is read through canvas_, as the parameter has already been moved from.
    explicit StitchedWallpaperCanvas(StitchedCanvas canvas) : canvas_(std::move(canvas))
    {
        // A bottom-up 24-bit bitmap, rows padded to four bytes, after the header that names
        // where the pixels start.
        const std::uint8_t* header = canvas_.bmp_data();
        // Little-endian: bytes 54, 0, 0, 0 give offset 54.
        pixels_ = std::size_t(header[10]) | std::size_t(header[11]) << 8 | std::size_t(header[12]) << 16 |
                  std::size_t(header[13]) << 24;
        // Rounds up to a multiple of four: width 5 needs 15 bytes, and 18 with the low two bits
        // cleared is 16.
        stride_ = (std::size_t(canvas_.width()) * 3 + 3) & ~std::size_t(3);
    }
    int width() const override { return canvas_.width(); }
    int height() const override { return canvas_.height(); }
    const std::uint8_t* bgr_row(int y) const override
    {
        // Row 0 is the top one, stored last; y must lie in [0, height), as nothing checks it here.
        return canvas_.bmp_data() + pixels_ + std::size_t(canvas_.height() - 1 - y) * stride_;
    }

private:
    StitchedCanvas canvas_;
    std::size_t pixels_ = 0;
    std::size_t stride_ = 0;
};

} // namespace

std::shared_ptr<DesktopWallpaper> linux_desktop_wallpaper(const PlatformBackend& backend)
{
    if (backend.wallpaper)
        return backend.wallpaper;
#ifndef Q_OS_WIN
    if (backend.gnome)
        return std::make_shared<GsettingsWallpaper>(GsettingsWallpaper::gnome(), backend.gnome);
#endif
    return nullptr;
}

std::optional<QString> desktop_wallpaper_problem()
{
    const PlatformBackend backend = platform_backend();
    if (backend.os != OsKind::Linux)
        return std::nullopt;
    const auto desktop = linux_desktop_wallpaper(backend);
    return desktop ? desktop->unsupported_reason() : std::nullopt;
}

CanvasComposer stitched_canvas_composer(const QString& image_path)
{
    // The path is captured by value, so the composer can outlive the caller's string.
    return [image_path](const std::vector<QRect>& monitors) -> std::unique_ptr<WallpaperCanvas> {
        std::vector<MonitorArea> areas;
        for (const QRect& m : monitors)
            areas.push_back({m.x(), m.y(), m.width(), m.height()});
        return std::make_unique<StitchedWallpaperCanvas>(StitchedCanvas::compose(image_path, areas));
    };
}

} // namespace velloria
