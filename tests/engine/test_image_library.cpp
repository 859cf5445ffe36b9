// The image library is a module loaded on first use: a JPEG or PNG wallpaper never brings it
// into the process, a format only it can read does, and its answers and failures cross the boundary
// intact. This executable links no libvips of its own, so what it sees is the engine's doing.
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "platform/simulated/simulated_windows_desktop.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "wallpaper_images.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace velloria;
using namespace velloria::test;

namespace {

bool mapped(const char* name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// Binary PPM, a format only the image library reads here.
QString write_ppm(const QString& path, int w, int h, const std::uint8_t rgb[3], qsizetype cut = 0)
{
    QByteArray data = QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1();
    for (int i = 0; i < w * h; ++i)
        data.append(reinterpret_cast<const char*>(rgb), 3);
    data.chop(cut);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
    return path;
}

} // namespace

TEST(ImageLibrary, LoadedOnlyForTheFirstImageThatNeedsIt)
{
    ASSERT_TRUE(ensure_collection_folders());
    auto desktop = std::make_shared<SimulatedWindowsDesktop>();
    desktop->set_monitor_rects({{0, 0, 64, 48}});
    platform_testing::ScopedBackend backend(platform_testing::simulated_windows(desktop));
    const QString dir = make_temp_dir(QStringLiteral("formats"));
    LogCapture log;

    ASSERT_FALSE(mapped("velloria_vips")) << "loaded before any image";
    const QString jpeg = dir + QStringLiteral("/photo.jpg");
    ASSERT_TRUE(save_image(make_pattern(96, 72, Pattern::Smooth), jpeg, "JPG", 90));
    ASSERT_TRUE(set_static_desktop_wallpaper(jpeg));
    EXPECT_FALSE(mapped("velloria_vips")) << "a plain JPEG needs no image library";
    const QString png = dir + QStringLiteral("/picture.png");
    ASSERT_TRUE(save_image(make_pattern(96, 72, Pattern::Noise), png, "PNG"));
    ASSERT_TRUE(set_static_desktop_wallpaper(png));
    EXPECT_FALSE(mapped("velloria_vips")) << "a PNG needs no image library";
    EXPECT_FALSE(mapped("libvips"));

    const std::uint8_t colour[3] = {200, 100, 50};
    ASSERT_TRUE(set_static_desktop_wallpaper(write_ppm(dir + QStringLiteral("/flat.ppm"), 80, 60, colour)));
    EXPECT_TRUE(mapped("velloria_vips"));
    const auto bmp = read_bitmap(stitched_wallpaper_path());
    ASSERT_TRUE(bmp.has_value());
    ASSERT_EQ(bmp->width, 64);
    ASSERT_EQ(bmp->height, 48);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {63, 47}, {31, 20}})
        EXPECT_EQ(std::vector<int>(bmp->pixels.at(x, y), bmp->pixels.at(x, y) + 3), (std::vector<int>{200, 100, 50}))
            << x << "," << y;

    // A damaged body fails inside the module; the failure comes back as the user's bad file,
    // and the wallpaper in place stays.
    QFile previous(stitched_wallpaper_path());
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    const QByteArray previous_bytes = previous.readAll();
    previous.close();
    log.clear();
    EXPECT_FALSE(set_static_desktop_wallpaper(write_ppm(dir + QStringLiteral("/cut.ppm"), 80, 60, colour, 4000)));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Unexpected wallpaper error")));
    QFile after(stitched_wallpaper_path());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), previous_bytes);
}
