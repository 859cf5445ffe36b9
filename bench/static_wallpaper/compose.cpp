// bench_static_compose <image> x,y,w,h...
// One static wallpaper set through the engine on the simulated Windows desktop, in a process of
// its own, as the program does it: exit status 0 when it was applied.
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "platform/simulated/simulated_windows_desktop.h"

#include <QCoreApplication>

#include <cstdio>

using namespace velloria;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || !ensure_collection_folders())
        return 2;
    std::vector<ScreenRect> monitors;
    for (int i = 2; i < argc; ++i) {
        int x, y, w, h;
        if (std::sscanf(argv[i], "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
            return 2;
        monitors.push_back({x, y, x + w, y + h});
    }
    auto desktop = std::make_shared<SimulatedWindowsDesktop>();
    desktop->set_monitor_rects(monitors);
    platform_testing::set_backend(platform_testing::simulated_windows(desktop));
    const bool ok = set_static_desktop_wallpaper(QString::fromLocal8Bit(argv[1]));
    platform_testing::reset_backend();
    return ok ? 0 : 1;
}
