// The static wallpaper, whole operation from image file to bitmap on disk, beside its floor:
// decoding the same image fully into memory plus writing a file of the bitmap's size, measured
// in the same run. Prints wall time and peak memory per case, and the ratios to the targets.
//
//   bench_static_wallpaper [repetitions]
#include <vips/vips8>

#include "core/path_utils.h"
#include "engine/decoded_image.h"
#include "engine/static_wallpaper.h"
#include "engine/stitched_canvas.h"
#include "platform/simulated/simulated_windows_desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace velloria;

namespace {

struct Layout {
    const char* name;
    std::vector<ScreenRect> monitors;
    double time_target;    // at most this many times the floor; 0 = none
    double memory_target;  // peak at most this many times canvas + decoded source; 0 = none
};

struct Source {
    const char* name;
    QString path;
    int width, height;
};

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0)
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return -1;
}

// Wall time and the peak resident memory above what was resident before.
struct Measure {
    double seconds = 0;
    double peak_mb = 0;
};

Measure measure(const std::function<void()>& run)
{
    // Empties the operation cache (and keeps it working afterwards) so no case inherits another's images.
    const int cache_max = vips_cache_get_max();
    vips_cache_set_max(0);
    vips_cache_set_max(cache_max);
    malloc_trim(0);
    {
        // Resets the peak (VmHWM) to what is resident now.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    const long peak = status_kb("VmHWM:");
    return {std::chrono::duration<double>(t1 - t0).count(), (peak - before) / 1024.0};
}

void make_sources(const QString& dir, Source& jpeg, Source& png)
{
    // Photograph-like: smooth colour fields with fine grain.
    const auto scene = [](int w, int h) {
        const vips::VImage xy = vips::VImage::xyz(w, h);
        const vips::VImage x = xy[0];
        const vips::VImage y = xy[1];
        const vips::VImage r = (x * 0.004).sin() * 70 + 120;
        const vips::VImage g = (y * 0.006 + x * 0.002).cos() * 60 + 110;
        const vips::VImage b = ((x * x + y * y).pow(0.5) * 0.003).sin() * 80 + 130;
        const vips::VImage grain = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 6.0));
        return (vips::VImage::bandjoin({r, g, b}) + grain).cast(VIPS_FORMAT_UCHAR);
    };
    jpeg = {"6000x4000 JPEG", dir + QStringLiteral("/photo.jpg"), 6000, 4000};
    png = {"1000x500 PNG", dir + QStringLiteral("/small.png"), 1000, 500};
    scene(jpeg.width, jpeg.height).jpegsave(jpeg.path.toUtf8().constData(), vips::VImage::option()->set("Q", 90));
    scene(png.width, png.height).pngsave(png.path.toUtf8().constData());
}

// The floor: the full decode into memory, then a write of `bytes` to a new file.
void floor_run(const Source& src, const std::vector<char>& canvas_bytes, const QString& out)
{
    {
        vips::VImage img = vips::VImage::new_from_file(src.path.toUtf8().constData(),
                                                       vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        size_t size = 0;
        void* pixels = img.write_to_memory(&size);
        g_free(pixels);
    }
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(canvas_bytes.data(), qint64(canvas_bytes.size())) !=
                                             qint64(canvas_bytes.size()))
        std::fprintf(stderr, "floor write failed\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    ensure_vips_started();
    if (!ensure_collection_folders())
        return 1;

    Source jpeg, png;
    make_sources(home.path(), jpeg, png);

    const std::vector<Layout> layouts = {
        {"one 1920x1080", {{0, 0, 1920, 1080}}, 2.5, 0},
        {"two 1920x1080 side by side", {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}, 0, 0},
        {"three 3840x2160, one at negative x", {{0, 0, 3840, 2160}, {-3840, 0, 0, 2160}, {3840, 0, 7680, 2160}}, 3.0,
         1.2},
    };

    auto desktop = std::make_shared<SimulatedWindowsDesktop>();
    platform_testing::set_backend(platform_testing::simulated_windows(desktop));

    std::printf("%-36s %-15s %9s %9s %6s %7s | %8s %8s %8s %6s %7s | %s\n", "layout", "source", "ours ms", "floor ms",
                "ratio", "target", "peak MB", "floor MB", "budget", "ratio", "target", "decode");
    bool all_met = true;
    for (const Layout& layout : layouts) {
        desktop->set_monitor_rects(layout.monitors);
        int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
        for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
            const ScreenRect& r = layout.monitors[i];
            min_x = i ? std::min(min_x, r.left) : r.left;
            min_y = i ? std::min(min_y, r.top) : r.top;
            max_x = i ? std::max(max_x, r.right) : r.right;
            max_y = i ? std::max(max_y, r.bottom) : r.bottom;
        }
        const std::size_t stride = (std::size_t(max_x - min_x) * 3 + 3) & ~std::size_t(3);
        const std::size_t canvas_size = 54 + stride * std::size_t(max_y - min_y);
        std::vector<char> canvas_bytes(canvas_size, 1);

        for (const Source* src : {&jpeg, &png}) {
            std::vector<MonitorArea> areas;
            for (const ScreenRect& r : layout.monitors)
                areas.push_back({r.left, r.top, r.width(), r.height()});
            const int shrink = StitchedCanvas::compose(src->path, areas).load_shrink();

            Measure best_ours{1e9, 0}, best_floor{1e9, 0};
            for (int rep = 0; rep < repetitions; ++rep) {
                const Measure f = measure([&] { floor_run(*src, canvas_bytes, home.path() + QStringLiteral("/floor.bmp")); });
                const Measure o = measure([&] {
                    if (!set_static_desktop_wallpaper(src->path))
                        std::fprintf(stderr, "set_static_desktop_wallpaper failed\n");
                });
                best_floor.seconds = std::min(best_floor.seconds, f.seconds);
                best_floor.peak_mb = std::max(best_floor.peak_mb, f.peak_mb);
                best_ours.seconds = std::min(best_ours.seconds, o.seconds);
                best_ours.peak_mb = std::max(best_ours.peak_mb, o.peak_mb);
            }
            const double ratio = best_ours.seconds / best_floor.seconds;
            const double budget_mb = (double(canvas_size) + double(src->width) * src->height * 3) / (1024.0 * 1024.0);
            const double memory_ratio = best_ours.peak_mb / budget_mb;
            const bool time_ok = layout.time_target == 0 || ratio <= layout.time_target;
            const bool memory_ok = layout.memory_target == 0 || memory_ratio <= layout.memory_target;
            all_met = all_met && time_ok && memory_ok;
            char time_target[16] = "-", memory_target[16] = "-";
            if (layout.time_target > 0)
                std::snprintf(time_target, sizeof time_target, "%.1fx%s", layout.time_target, time_ok ? "" : "!");
            if (layout.memory_target > 0)
                std::snprintf(memory_target, sizeof memory_target, "%.1fx%s", layout.memory_target,
                              memory_ok ? "" : "!");
            std::printf("%-36s %-15s %9.1f %9.1f %6.2f %7s | %8.1f %8.1f %8.1f %6.2f %7s | %s\n", layout.name,
                        src->name, best_ours.seconds * 1000, best_floor.seconds * 1000, ratio, time_target,
                        best_ours.peak_mb, best_floor.peak_mb, budget_mb, memory_ratio, memory_target,
                        shrink > 1 ? qPrintable(QStringLiteral("1/%1 scale").arg(shrink)) : "full size");
        }
    }
    std::printf("\nbest of %d runs; peak = resident memory above the level before the case; budget = canvas + one "
                "decoded source\n%s\n",
                repetitions, all_met ? "all targets met" : "TARGETS MISSED (marked !)");
    platform_testing::reset_backend();
    return all_met ? 0 : 1;
}
