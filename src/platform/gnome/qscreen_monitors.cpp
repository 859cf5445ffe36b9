/*
 * Turns Qt's screen list into monitor records and answers which DPI applies at a point. Both
 * public functions start from the same helper, which reads the screens afresh and converts them to
 * device pixels, so nothing is cached between calls.
 */
#include "platform/gnome/qscreen_monitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <cmath>
#include <limits>

namespace velloria {

namespace {

struct ScreenPixels {
    QRect rect;
    std::pair<int, int> dpi;
};

std::vector<ScreenPixels> screens_in_device_pixels()
{
    std::vector<ScreenPixels> out;
    // The screen list belongs to the GUI application; with a plain QCoreApplication, or none,
    // there are no screens to ask for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    for (const QScreen* s : QGuiApplication::screens()) {
        // For example, a screen of 1280x720 at (1280, 0) with ratio 1.5 becomes 1920x1080, still
        // at (1280, 0), and a logical DPI of 96 becomes 144.
        const double ratio = s->devicePixelRatio();
        const QRect g = s->geometry();
        // Qt keeps a screen's top-left corner in device pixels and scales only its size.
        const QRect device(g.x(), g.y(), int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio)));
        // Windows reports effective DPI: 96 times the scale factor. Qt splits that into a
        // logical DPI and the device pixel ratio.
        const int dpi_x = int(std::lround(s->logicalDotsPerInchX() * ratio));
        const int dpi_y = int(std::lround(s->logicalDotsPerInchY() * ratio));
        out.push_back({device, {dpi_x, dpi_y}});
    }
    return out;
}

} // namespace

std::vector<MonitorInfo> qscreen_monitors()
{
    std::vector<MonitorInfo> out;
    const std::vector<ScreenPixels> screens = screens_in_device_pixels();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        MonitorInfo m;
        m.monitor_index = int(i);
        m.position = {screens[i].rect.x(), screens[i].rect.y()};
        m.size = {screens[i].rect.width(), screens[i].rect.height()};
        m.dpi = screens[i].dpi;
        // Taken from the horizontal DPI alone: 144 / 96 gives 1.5.
        m.ui_scale = m.dpi.first / 96.0;
        m.primary = i == 0;
        out.push_back(m);
    }
    return out;
}

std::optional<std::pair<int, int>> qscreen_dpi_at(int x, int y)
{
    const std::vector<ScreenPixels> screens = screens_in_device_pixels();
    const ScreenPixels* best = nullptr;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const ScreenPixels& s : screens) {
        const QRect& r = s.rect;
        // right() is the last pixel inside, left + width - 1. On a screen spanning 0 to 1919, x =
        // 2000 lies 81 away, and a point inside gets 0 on both axes.
        const double dx = x < r.left() ? r.left() - x : (x > r.right() ? x - r.right() : 0);
        const double dy = y < r.top() ? r.top() - y : (y > r.bottom() ? y - r.bottom() : 0);
        const double d = std::hypot(dx, dy);
        // Strictly less, so on a tie the screen listed first wins.
        if (d < best_distance) {
            best_distance = d;
            best = &s;
        }
    }
    // Null only when there are no screens, as any real distance is below infinity.
    if (!best)
        return std::nullopt;
    return best->dpi;
}

} // namespace velloria
