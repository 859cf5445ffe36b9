// The Windows branch of the static wallpaper against the simulated desktop: the stitched bitmap,
// span mode and the wallpaper call; the failures that must leave everything as it was.
#include <vips/vips8>

#include "core/path_utils.h"
#include "engine/cover_geometry.h"
#include "engine/decoded_image.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_images.h"
#include "platform/simulated/simulated_windows_desktop.h"
#include "support/log_capture.h"
#include "support/oversized_images.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <map>

#include <gtest/gtest.h>

using namespace velloria;
using namespace velloria::test;

namespace {

// A file that cannot be opened gives the same empty array as an empty file. Two failed reads would
// therefore compare equal, which is why RefusedWallpaperCallKeepsThePreviousBitmap first asserts
// that its bytes are not empty.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the wallpaper code against a simulated Windows desktop. A test sets the monitor rectangles,
// calls set_static_desktop_wallpaper, and then reads the stitched file, the recorded system calls
// and the log to see what happened.
class WindowsWallpaper : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ensure_collection_folders());
        // The stitched bitmap has a fixed path, so one left by an earlier test could otherwise
        // pass for this test's result.
        QFile::remove(stitched_wallpaper_path());
        desktop = std::make_shared<SimulatedWindowsDesktop>();
        // A known wallpaper is in place from the start, so that the failure tests can show it was
        // left alone.
        desktop->set_wallpaper(QStringLiteral("C:\\Windows\\Web\\Wallpaper\\Windows\\img0.jpg"));
        backend = std::make_unique<platform_testing::ScopedBackend>(platform_testing::simulated_windows(desktop));
        dir = make_temp_dir(QStringLiteral("images"));
    }

    QString write_png(const RgbImage& img, const QString& name)
    {
        const QString path = dir + QLatin1Char('/') + name;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(save_image(img, path));
        return path;
    }

    Bitmap stitched()
    {
        const auto bmp = read_bitmap(stitched_wallpaper_path());
        EXPECT_TRUE(bmp.has_value());
        // A bitmap that could not be read becomes an empty one, so the caller goes on to fail at
        // its own size checks and does not read an empty optional.
        return bmp.value_or(Bitmap{});
    }

    std::shared_ptr<SimulatedWindowsDesktop> desktop;
    // Declared after desktop and so destroyed before it: the backend is taken down while the test
    // still holds the desktop.
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir;
};

// Position and size, whereas ScreenRect takes the left, top, right and bottom edges; the tests
// convert with x + w and y + h. LayoutCase also uses it for a rectangle in canvas coordinates.
struct MonitorAt {
    int x, y, w, h;
};

// What the canvas must be: every monitor's cover-resized image pasted in order onto black.
RgbImage expected_canvas(const RgbImage& src, const std::vector<MonitorAt>& monitors)
{
    // The canvas is the bounding box of the monitors, found by starting from the opposite
    // extremes, so the list must not be empty. Monitors {0, 0, 96, 54} and {-80, 10, 80, 30} give
    // x from -80 to 96 and y from 0 to 54, a canvas of 176 × 54.
    int min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
    for (const auto& m : monitors) {
        min_x = std::min(min_x, m.x);
        min_y = std::min(min_y, m.y);
        max_x = std::max(max_x, m.x + m.w);
        max_y = std::max(max_y, m.y + m.h);
    }
    // The zeros are the black that shows wherever no monitor lies.
    RgbImage canvas{max_x - min_x, max_y - min_y,
                    std::vector<std::uint8_t>(std::size_t(max_x - min_x) * (max_y - min_y) * 3, 0)};
    // Subtracting the minimum moves desktop coordinates onto the canvas: with min_x at -80, a
    // monitor at x = 0 is pasted at column 80. The loop keeps the list's order, so a later monitor
    // overwrites an earlier one.
    for (const auto& m : monitors) {
        const RgbImage tile = reference_cover(src, m.w, m.h);
        for (int y = 0; y < m.h; ++y)
            std::memcpy(canvas.at(m.x - min_x, m.y - min_y + y), tile.at(0, y), std::size_t(m.w) * 3);
    }
    return canvas;
}

struct LayoutCase {
    const char* name;
    std::vector<MonitorAt> monitors;
    // A canvas rectangle that no monitor covers and must stay black (x, y, w, h), if any.
    std::optional<MonitorAt> black;
};

// Combines the simulated desktop with one layout per test, so each layout starts from a fresh
// SetUp.
class StitchedLayouts : public WindowsWallpaper, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StitchedLayouts, CanvasIsEveryMonitorCoverResizedInOrder)
{
    const LayoutCase& c = GetParam();
    // The source has an aspect ratio of 3:2 and the monitors have others, so covering them means
    // cropping as well as scaling.
    const RgbImage src = make_pattern(150, 100, Pattern::Smooth);
    const QString path = write_png(src, QStringLiteral("source.png"));
    std::vector<ScreenRect> rects;
    for (const auto& m : c.monitors)
        rects.push_back({m.x, m.y, m.x + m.w, m.y + m.h});
    desktop->set_monitor_rects(rects);

    ASSERT_TRUE(set_static_desktop_wallpaper(path));

    const Bitmap bmp = stitched();
    const RgbImage want = expected_canvas(src, c.monitors);
    // An uncompressed 24-bit bitmap with the plain 40-byte info header.
    EXPECT_EQ(bmp.info_size, 40);
    EXPECT_EQ(bmp.bits, 24);
    EXPECT_EQ(bmp.compression, 0);
    // These must stop the test on a mismatch, since the loops below index the bitmap by the size
    // of the wanted canvas.
    ASSERT_EQ(bmp.width, want.width);
    ASSERT_EQ(bmp.height, want.height);
    EXPECT_EQ(bmp.file_size, QFileInfo(stitched_wallpaper_path()).size());
    EXPECT_LT(region_mad(bmp.pixels, 0, 0, want), 0.5);
    // Counts single channel values that are more than 2 off and allows none. A small spoilt patch
    // can disappear in a figure for the whole canvas, but not here.
    int far_off = 0;
    for (std::size_t i = 0; i < want.pixels.size(); ++i)
        far_off += std::abs(int(want.pixels[i]) - int(bmp.pixels.pixels[i])) > 2;
    EXPECT_EQ(far_off, 0);
    // Checked for exact zeros, without the tolerance of 2 used above, so even a faint spill from a
    // neighbouring monitor fails.
    if (c.black) {
        for (int y = c.black->y; y < c.black->y + c.black->h; ++y)
            for (int x = c.black->x; x < c.black->x + c.black->w; ++x)
                ASSERT_EQ(std::memcmp(bmp.pixels.at(x, y), "\0\0\0", 3), 0) << "at " << x << "," << y;
    }
}

// The black rectangles are in canvas coordinates, after the shift. In above_and_left the minimum
// is (-64, -40), so the first monitor lands at (64, 40) and the second at (0, 0) on a 128 × 80
// canvas, and the top right quarter stays black. In enlarged_and_reduced the small monitor ends at
// row 30 of 240, which leaves 210 black rows below it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StitchedLayouts,
    ::testing::Values(
        LayoutCase{"side_by_side", {{0, 0, 96, 54}, {96, 0, 96, 54}}, std::nullopt},
        // The canvas starts at the smallest x: everything shifts right by 80.
        LayoutCase{"left_of_first", {{0, 0, 96, 54}, {-80, 10, 80, 30}}, MonitorAt{0, 0, 80, 10}},
        LayoutCase{"different_heights", {{0, 0, 96, 54}, {96, 0, 64, 20}}, MonitorAt{96, 20, 64, 34}},
        LayoutCase{"above_and_left", {{0, 0, 64, 40}, {-64, -40, 64, 40}}, MonitorAt{64, 0, 64, 40}},
        // The later monitor wins where they overlap.
        LayoutCase{"overlap", {{0, 0, 96, 54}, {48, 20, 96, 54}}, MonitorAt{96, 0, 48, 20}},
        // A same-size monitor after one that painted over the first must not copy the spoilt pixels.
        LayoutCase{
            "same_size_after_overlap", {{0, 0, 96, 54}, {40, 0, 30, 54}, {200, 0, 96, 54}}, MonitorAt{96, 0, 104, 54}},
        LayoutCase{"mirrored", {{0, 0, 96, 54}, {0, 0, 96, 54}}, std::nullopt},
        // Rows whose byte width is no multiple of 4 carry padding in the file.
        LayoutCase{"odd_widths_stacked", {{0, 0, 97, 31}, {3, 31, 101, 20}}, MonitorAt{0, 31, 3, 20}},
        LayoutCase{"enlarged_and_reduced", {{0, 0, 400, 240}, {400, 0, 60, 30}}, MonitorAt{400, 30, 60, 210}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(WindowsWallpaper, TwoFullHdMonitorsSideBySide)
{
    const RgbImage src = make_pattern(160, 120, Pattern::Noise);
    const QString path = write_png(src, QStringLiteral("noise.png"));
    desktop->set_monitor_rects({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});

    ASSERT_TRUE(set_static_desktop_wallpaper(path));

    const Bitmap bmp = stitched();
    ASSERT_EQ(bmp.width, 3840);
    ASSERT_EQ(bmp.height, 1080);
    EXPECT_TRUE(bmp.bottom_up);
    // 54 bytes of headers (14 + 40) and then the pixels. A row has 3840 × 3 = 11520 bytes, already
    // a multiple of 4, so no padding enters the sum.
    EXPECT_EQ(bmp.file_size, 54u + 3840u * 3u * 1080u);
    EXPECT_EQ(QFileInfo(stitched_wallpaper_path()).size(), qint64(bmp.file_size));
    // Each half is the source cover-resized to 1920 × 1080; checked on a sample of pixels.
    const double scale = std::max(1920.0 / 160, 1080.0 / 120);
    // The larger ratio wins so that the image covers the monitor: 1920 / 160 = 12 against 1080 /
    // 120 = 9. The scaled image is 1920 × 1440, and the centred crop starts at x1 = 0 and y1 =
    // (1440 - 1080) / 2 = 180.
    const long long sw = (long long)(160 * scale), sh = (long long)(120 * scale);
    const long long x1 = (sw - 1920) / 2, y1 = (sh - 1080) / 2;
    double diff = 0;
    int n = 0;
    // The steps of 41 and 37 give 27 rows of 52 points, enough to spread over the monitor without
    // computing a reference value for two million pixels.
    for (int y = 3; y < 1080; y += 41) {
        for (int x = 5; x < 1920; x += 37) {
            std::uint8_t want[3];
            reference_lanczos3_pixel(src, double(sw), double(sh), double(x1 + x), double(y1 + y), want);
            // Both monitors have the same size, so one reference pixel serves for both, the second
            // 1920 columns further right.
            for (int half = 0; half < 2; ++half) {
                for (int c = 0; c < 3; ++c)
                    diff += std::abs(int(want[c]) - int(bmp.pixels.at(x + half * 1920, y)[c]));
                // n counts channel values and not pixels, so diff / n is the mean difference per
                // channel.
                n += 3;
            }
        }
    }
    EXPECT_LT(diff / n, 0.5);
}

TEST_F(WindowsWallpaper, LaptopWidthsArePaddedRows)
{
    // 1366 × 3 bytes is no multiple of 4: every row of the file carries two bytes of padding.
    const RgbImage src = make_pattern(160, 90, Pattern::Smooth);
    const QString path = write_png(src, QStringLiteral("wide.png"));
    // A single monitor with padded rows, and the same one beside a larger monitor, which makes the
    // canvas 3286 pixels wide and again in need of padding.
    const std::vector<std::vector<MonitorAt>> layouts = {
        {{0, 0, 1366, 768}},
        {{0, 0, 1366, 768}, {1366, 0, 1920, 1080}},
    };
    for (const auto& monitors : layouts) {
        std::vector<ScreenRect> rects;
        int width = 0, height = 0;
        for (const auto& m : monitors) {
            // The monitors start at (0, 0), so the largest right and bottom edges are already the
            // canvas size.
            rects.push_back({m.x, m.y, m.x + m.w, m.y + m.h});
            width = std::max(width, m.x + m.w);
            height = std::max(height, m.y + m.h);
        }
        desktop->set_monitor_rects(rects);
        ASSERT_TRUE(set_static_desktop_wallpaper(path));

        const QByteArray raw = file_bytes(stitched_wallpaper_path());
        // Rounds the row up to the next multiple of 4: 1366 × 3 = 4098 becomes 4100, and 3286 × 3
        // = 9858 becomes 9860.
        const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
        // Guards the test itself: a layout whose rows need no padding would leave the loop below
        // with nothing to check.
        ASSERT_NE(stride, std::size_t(width) * 3);
        ASSERT_EQ(std::size_t(raw.size()), 54 + stride * std::size_t(height));
        // The pixel data starts after the 54 header bytes, and the padding sits at the end of each
        // row. It must be zero and not whatever the memory held.
        for (int row = 0; row < height; ++row)
            for (std::size_t pad = std::size_t(width) * 3; pad < stride; ++pad)
                ASSERT_EQ(raw[qsizetype(54 + stride * std::size_t(row) + pad)], '\0') << "row " << row;
        const Bitmap bmp = stitched();
        ASSERT_EQ(bmp.width, width);
        double diff = 0;
        int n = 0;
        for (const auto& m : monitors) {
            // Gives the scaled size and where the crop begins. Pixel (x, y) of the monitor is then
            // pixel (crop_x + x, crop_y + y) of the scaled image, and it lies at (m.x + x, m.y +
            // y) on the canvas.
            const CoverGeometry g = cover_geometry(src.width, src.height, m.w, m.h);
            for (int y = 1; y < m.h; y += 23) {
                for (int x = 2; x < m.w; x += 29) {
                    std::uint8_t want[3];
                    reference_lanczos3_pixel(src, double(g.scaled_w), double(g.scaled_h), double(g.crop_x + x),
                                             double(g.crop_y + y), want);
                    for (int c = 0; c < 3; ++c) {
                        const int d = std::abs(int(want[c]) - int(bmp.pixels.at(m.x + x, m.y + y)[c]));
                        // Bounds each sampled value, while the mean below catches a small shift
                        // that runs through the whole picture.
                        ASSERT_LE(d, 2) << m.w << "x" << m.h << " at " << x << "," << y;
                        diff += d;
                    }
                    n += 3;
                }
            }
        }
        EXPECT_LT(diff / n, 0.5);
        // The canvas is 1080 rows high here but the first monitor ends at row 768, so (700, 900)
        // belongs to no monitor.
        if (monitors.size() == 2) {
            EXPECT_EQ(std::memcmp(bmp.pixels.at(700, 900), "\0\0\0", 3), 0); // below the laptop
        }
    }
}

TEST_F(WindowsWallpaper, TruncatedScaleLeavesLeftmostColumnBlack)
{
    // 349 × (1920 / 349) is just below 1920: the scaled width is 1919, the crop starts at -1.
    const CoverGeometry g = cover_geometry(349, 199, 1920, 1080);
    ASSERT_EQ(g.scaled_w, 1919);
    ASSERT_EQ(g.scaled_h, 1094);
    ASSERT_EQ(g.crop_x, -1);
    RgbImage src = make_pattern(349, 199, Pattern::Smooth);
    // With no channel below 40 in the source, a black pixel in the result can only come from the
    // crop reaching outside the image.
    for (std::uint8_t& v : src.pixels)
        v = std::uint8_t(std::max<int>(v, 40)); // nothing black of its own
    const QString path = write_png(src, QStringLiteral("odd.png"));
    desktop->set_monitor_rects({{0, 0, 1920, 1080}});

    ASSERT_TRUE(set_static_desktop_wallpaper(path));

    const Bitmap bmp = stitched();
    ASSERT_EQ(bmp.width, 1920);
    // Monitor column 0 maps to scaled column -1, which does not exist, and column 1 maps to column
    // 0. Checking both shows a gap of exactly one column.
    for (int y = 0; y < 1080; ++y) {
        ASSERT_EQ(std::memcmp(bmp.pixels.at(0, y), "\0\0\0", 3), 0) << "row " << y;
        ASSERT_NE(std::memcmp(bmp.pixels.at(1, y), "\0\0\0", 3), 0) << "row " << y;
    }
}

TEST_F(WindowsWallpaper, SpanModeAndTheWallpaperCall)
{
    const QString path = write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("small.png"));
    desktop->set_monitor_rects({{0, 0, 64, 36}});

    ASSERT_TRUE(set_static_desktop_wallpaper(path));

    // Both registry values are stored as text.
    EXPECT_EQ(desktop->registry_value(QStringLiteral("Control Panel\\Desktop"), QStringLiteral("WallpaperStyle")),
              QStringLiteral("22"));
    EXPECT_EQ(desktop->registry_value(QStringLiteral("Control Panel\\Desktop"), QStringLiteral("TileWallpaper")),
              QStringLiteral("0"));
    // Exactly one call is recorded, so the starting wallpaper set in SetUp does not count as one.
    const auto calls = desktop->spi_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, 20u);
    EXPECT_EQ(calls[0].ui_param, 0u);
    EXPECT_EQ(calls[0].win_ini, 3u);
    // The system call gets the path with native separators, so the expected path is converted in
    // the same way.
    EXPECT_EQ(calls[0].text, QDir::toNativeSeparators(TEMP_DIR() + QStringLiteral("/wallpaper_stitched.bmp")));
    EXPECT_EQ(desktop->wallpaper(), calls[0].text);
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Applying Windows multi-monitor wallpaper")));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Windows)")));

    // The engine reads it back to restore it later.
    EXPECT_EQ(get_current_desktop_wallpaper(), calls[0].text);
    // Reading the wallpaper is recorded as a call too. The list is fetched again after the read,
    // so its last entry is the query and not the earlier set call.
    const auto get = desktop->spi_calls().back();
    EXPECT_EQ(get.action, 115u);
    EXPECT_EQ(get.ui_param, 260u);
    EXPECT_EQ(get.win_ini, 0u);
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Current Windows wallpaper: %1").arg(calls[0].text)));
}

TEST_F(WindowsWallpaper, RefusedWallpaperCallKeepsThePreviousBitmap)
{
    desktop->set_monitor_rects({{0, 0, 64, 36}});
    ASSERT_TRUE(
        set_static_desktop_wallpaper(write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("a.png"))));
    // The bytes are kept, and not just the file's existence, because a refused change must leave
    // the old picture in the file.
    const QByteArray bmp_before = file_bytes(stitched_wallpaper_path());
    ASSERT_FALSE(bmp_before.isEmpty());
    const QString before = desktop->wallpaper();
    desktop->set_wallpaper_fails(true);
    // The first wallpaper logged its success, which would make the check for that line below fail.
    log.clear();

    // A different pattern gives different pixels, so a new bitmap left in place would show in the
    // comparison of the bytes.
    EXPECT_FALSE(
        set_static_desktop_wallpaper(write_png(make_pattern(40, 30, Pattern::Noise), QStringLiteral("b.png"))));

    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("SystemParametersInfoW failed")));
    EXPECT_FALSE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Windows)")));
    EXPECT_EQ(desktop->wallpaper(), before);
    EXPECT_EQ(file_bytes(stitched_wallpaper_path()), bmp_before);
    // The whole folder is listed, so a leftover temporary or backup file fails the test as well.
    EXPECT_EQ(QDir(TEMP_DIR()).entryList(QDir::Files), QStringList{QStringLiteral("wallpaper_stitched.bmp")});
}

TEST_F(WindowsWallpaper, RefusedFirstWallpaperLeavesNoBitmap)
{
    // There is no earlier bitmap to go back to here: SetUp removed it, so after the refusal the
    // folder has to be empty again.
    desktop->set_monitor_rects({{0, 0, 64, 36}});
    desktop->set_wallpaper_fails(true);
    const QString before = desktop->wallpaper();

    EXPECT_FALSE(
        set_static_desktop_wallpaper(write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("a.png"))));

    EXPECT_EQ(desktop->wallpaper(), before);
    EXPECT_EQ(QDir(TEMP_DIR()).entryList(QDir::Files), QStringList{});
}

TEST_F(WindowsWallpaper, OversizedImagesAreRefusedFromTheHeader)
{
    desktop->set_monitor_rects({{0, 0, 64, 36}});
    ASSERT_TRUE(
        set_static_desktop_wallpaper(write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("a.png"))));
    const QByteArray bmp_before = file_bytes(stitched_wallpaper_path());
    const QString wallpaper_before = desktop->wallpaper();
    // An unchanged count shows that the refusal came before the system was asked for anything.
    const std::size_t calls_before = desktop->spi_calls().size();
    struct Case {
        QString name;
        std::uint32_t w, h;
    };
    // The files declare these sizes without holding such images. 30000 × 20000 is 600 million
    // pixels, while ExtremeImageSizes expects a JPEG of 20000 × 20000, or 400 million, to be
    // accepted. A JPEG header stores each side in 16 bits, so the last case stays below 65536.
    const Case cases[] = {{QStringLiteral("bomb.png"), 100000, 100000},
                          {QStringLiteral("wide.png"), 30000, 20000},
                          {QStringLiteral("bomb.jpg"), 60000, 60000}};
    for (const Case& c : cases) {
        const QString path = dir + QLatin1Char('/') + c.name;
        ASSERT_TRUE(c.name.endsWith(QLatin1String(".png"))
                        ? write_png_declaring(path, c.w, c.h)
                        : write_jpeg_declaring(path, std::uint16_t(c.w), std::uint16_t(c.h)));
        // Cleared for each case, so that the count of 1 below belongs to this image alone.
        log.clear();
        EXPECT_FALSE(set_static_desktop_wallpaper(path)) << c.name.toStdString();
        EXPECT_EQ(log.count_starting(
                      LogLevel::Error,
                      QStringLiteral("Image too large to use as a wallpaper: %1 x %2 pixels").arg(c.w).arg(c.h)),
                  1)
            << log.messages(LogLevel::Error).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(file_bytes(stitched_wallpaper_path()), bmp_before);
        EXPECT_EQ(desktop->wallpaper(), wallpaper_before);
        EXPECT_EQ(desktop->spi_calls().size(), calls_before);
    }
}

TEST_F(WindowsWallpaper, SpanModeFailureDoesNotStopTheWallpaper)
{
    const QString path = write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("small.png"));
    desktop->set_monitor_rects({{0, 0, 64, 36}});
    // The registry writes fail but the wallpaper call still works, so the result is a warning in
    // the log and a wallpaper that was set all the same.
    desktop->set_registry_fails(true);

    EXPECT_TRUE(set_static_desktop_wallpaper(path));

    EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("Failed to enforce span mode")));
    EXPECT_EQ(desktop->wallpaper(), QDir::toNativeSeparators(stitched_wallpaper_path()));
}

TEST_F(WindowsWallpaper, EmptyCurrentWallpaperGivesNoValue)
{
    // An empty path is treated like a failed query and gives no value, so a caller does not try to
    // restore a wallpaper with no name.
    desktop->set_wallpaper({});
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);
    EXPECT_TRUE(
        log.has(LogLevel::Warning, QStringLiteral("SystemParametersInfoW failed or returned empty wallpaper path")));
}

TEST_F(WindowsWallpaper, ExtremeImageSizes)
{
    // The second rectangle runs from x = 64 to 112 and down to 48, so the canvas is 112 × 48 and
    // the first monitor leaves rows 36 to 47 black below it.
    desktop->set_monitor_rects({{0, 0, 64, 36}, {64, 0, 112, 48}});

    // Three different channel values, so swapped red and blue would be noticed. One pixel has to
    // fill both monitors.
    RgbImage dot{1, 1, {200, 30, 90}};
    ASSERT_TRUE(set_static_desktop_wallpaper(write_png(dot, QStringLiteral("dot.png"))));
    Bitmap bmp = stitched();
    ASSERT_EQ(bmp.width, 112);
    ASSERT_EQ(bmp.height, 48);
    EXPECT_EQ(bmp.pixels.at(0, 0)[0], 200);
    EXPECT_EQ(bmp.pixels.at(100, 47)[2], 90);
    EXPECT_EQ(std::memcmp(bmp.pixels.at(10, 40), "\0\0\0", 3), 0); // below the short monitor

    // 20000 × 20000, decoded at a reduced scale because every monitor shrinks it a lot.
    ASSERT_EQ(VIPS_INIT("static-wallpaper-test"), 0);
    const QString huge_path = dir + QStringLiteral("/huge.jpg");
    // linear multiplies by 1 and adds the offset, which turns black into one flat colour. It works
    // in floating point, so the cast brings the values back to 8 bits before saving.
    vips::VImage::black(20000, 20000, vips::VImage::option()->set("bands", 3))
        .linear({1, 1, 1}, {10, 120, 240})
        .cast(VIPS_FORMAT_UCHAR)
        .jpegsave(huge_path.toUtf8().constData(), vips::VImage::option()->set("Q", 50));
    ASSERT_TRUE(set_static_desktop_wallpaper(huge_path));
    bmp = stitched();
    ASSERT_EQ(bmp.width, 112);
    const std::uint8_t* p = bmp.pixels.at(30, 20);
    // A flat colour is the same at each scale, so the tolerance of 3 is left for the loss in the
    // JPEG.
    EXPECT_NEAR(p[0], 10, 3);
    EXPECT_NEAR(p[1], 120, 3);
    EXPECT_NEAR(p[2], 240, 3);
}

TEST_F(WindowsWallpaper, PixelFormatsBecomePlainRgb)
{
    // Same size as the monitor, so every pixel passes unchanged apart from the conversion.
    desktop->set_monitor_rects({{0, 0, 4, 2}});
    struct Case {
        const char* name;
        QImage image;
        std::array<int, 3> first; // expected RGB of pixel (0, 0)
    };
    QImage grey(4, 2, QImage::Format_Grayscale8);
    grey.fill(QColor(90, 90, 90));
    QImage translucent(4, 2, QImage::Format_ARGB32);
    // Alpha 40 of 255 over black gives 200 × 40 / 255 = 31.4, 15.7 and 7.8, hence the rounded 31,
    // 16 and 8.
    translucent.fill(QColor(200, 100, 50, 40)); // shown over black
    QImage deep(4, 2, QImage::Format_RGBX64);
    // The high byte is what counts: 0xFF00 must become 0xFF, while scaling by 257 would give 254.
    deep.fill(QColor::fromRgba64(0x1234, 0xABCD, 0xFF00));
    QImage grey_alpha(4, 2, QImage::Format_ARGB32);
    // 70 × 128 / 255 = 35.1, so grey 35 is expected in all three channels.
    grey_alpha.fill(QColor(70, 70, 70, 128));
    QImage indexed = QImage(4, 2, QImage::Format_RGB32);
    indexed.fill(QColor(10, 200, 30));
    // Filled as RGB first and then converted, which builds the palette and makes the PNG a palette
    // image.
    indexed = indexed.convertToFormat(QImage::Format_Indexed8);
    const Case cases[] = {
        {"grey", grey, {90, 90, 90}},         {"rgba", translucent, {31, 16, 8}},
        {"16-bit", deep, {0x12, 0xAB, 0xFF}}, {"grey with alpha", grey_alpha, {35, 35, 35}},
        {"palette", indexed, {10, 200, 30}},
    };
    for (const Case& c : cases) {
        const QString path = dir + QStringLiteral("/%1.png").arg(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.image.save(path, "PNG")) << c.name;
        ASSERT_TRUE(set_static_desktop_wallpaper(path)) << c.name;
        const Bitmap bmp = stitched();
        ASSERT_EQ(bmp.width, 4) << c.name;
        // The last pixel can stand for the first, because each image is filled with one colour.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(bmp.pixels.at(3, 1)[k], c.first[std::size_t(k)]) << c.name << " channel " << k;
    }
    // Qt does not write grey-with-alpha files; libvips does.
    ASSERT_EQ(VIPS_INIT("static-wallpaper-test"), 0);
    const QString grey_alpha_path = dir + QStringLiteral("/ga.png");
    // Two bands, grey and alpha, get the offsets 70 and 128. The copy marks them as black and
    // white data, so the second band is saved as alpha.
    vips::VImage::black(4, 2, vips::VImage::option()->set("bands", 2))
        .linear({1, 1}, {70, 128})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
        .pngsave(grey_alpha_path.toUtf8().constData());
    ASSERT_TRUE(set_static_desktop_wallpaper(grey_alpha_path));
    const Bitmap bmp = stitched();
    EXPECT_EQ(std::vector<int>(bmp.pixels.at(3, 1), bmp.pixels.at(3, 1) + 3), (std::vector<int>{35, 35, 35}));
}

TEST_F(WindowsWallpaper, TurnedPhotoIsShownUpright)
{
    // Stored 40 x 20, left half red and right half blue, with the camera's "turn 90 degrees
    // clockwise" mark: upright it is 20 x 40, red on top.
    ASSERT_EQ(VIPS_INIT("static-wallpaper-test"), 0);
    const QString path = dir + QStringLiteral("/turned.jpg");
    const vips::VImage red =
        vips::VImage::black(20, 20, vips::VImage::option()->set("bands", 3)).linear({1, 1, 1}, {220, 10, 10});
    const vips::VImage blue =
        vips::VImage::black(20, 20, vips::VImage::option()->set("bands", 3)).linear({1, 1, 1}, {10, 10, 220});
    // The copy gives this image metadata of its own, which libvips asks for before a field is
    // changed, since images can be shared.
    vips::VImage stored = red.join(blue, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR).copy();
    stored.set(VIPS_META_ORIENTATION, 6);
    stored.jpegsave(path.toUtf8().constData(), vips::VImage::option()->set("Q", 95));
    // The monitor has the upright size, so nothing is scaled or cropped. An image left unturned
    // would be enlarged to 80 × 40 and cut to its middle, with red on the left and blue on the
    // right.
    desktop->set_monitor_rects({{0, 0, 20, 40}});

    ASSERT_TRUE(set_static_desktop_wallpaper(path));

    const Bitmap bmp = stitched();
    ASSERT_EQ(bmp.width, 20);
    ASSERT_EQ(bmp.height, 40);
    // Rows 5 and 34 lie well away from the border at row 20, where JPEG compression mixes the two
    // colours.
    EXPECT_GT(bmp.pixels.at(10, 5)[0], 180); // top: red
    EXPECT_LT(bmp.pixels.at(10, 5)[2], 60);
    EXPECT_GT(bmp.pixels.at(10, 34)[2], 180); // bottom: blue
    EXPECT_LT(bmp.pixels.at(10, 34)[0], 60);
}

// Images with colour profiles and with transparency, made by Pillow beside what a viewer shows of
// each (the profile converted by Pillow's lcms2 binding, gamma by its formula, alpha over black):
// the wallpaper must show the same, on every decoder's path. Made once per process.
struct ViewerCase {
    QString file;
    int width = 0;
    int height = 0;
    // The largest difference allowed for a single channel value, given for each case by the
    // fixture script.
    int max_difference = 0;
    QByteArray expected; // RGB, top row first
};

const std::map<std::string, ViewerCase>& viewer_cases()
{
    // A function-local static is initialised once, so the script runs for the first caller only. A
    // failure is kept as well: later callers get the same empty or partial map and fail at their
    // own lookups.
    static const std::map<std::string, ViewerCase> cases = [] {
        std::map<std::string, ViewerCase> out;
        const QString dir = make_temp_dir(QStringLiteral("viewer"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {source_root() + QStringLiteral("/tests/engine/colour_fixtures.py"), dir});
        // Also covers a script that could not be started, since waitForFinished then answers
        // false. The exit code is looked at after the process has ended.
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            ADD_FAILURE() << "colour_fixtures.py: " << python.readAllStandardError().toStdString();
            return out;
        }
        QFile list(dir + QStringLiteral("/cases.txt"));
        if (!list.open(QIODevice::ReadOnly))
            return out;
        // Each line holds a name, an image file, width, height and allowed difference, separated
        // by single blanks. The empty piece after the final newline has one field and is skipped
        // by the size check.
        for (const QByteArray& line : list.readAll().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 5)
                continue;
            // The image file comes from the second field, while the expected pixels lie in a file
            // named after the first field with .rgb added.
            ViewerCase c{dir + QLatin1Char('/') + QString::fromUtf8(f[1]), f[2].toInt(), f[3].toInt(), f[4].toInt(),
                         file_bytes(dir + QLatin1Char('/') + QString::fromUtf8(f[0]) + QStringLiteral(".rgb"))};
            out.emplace(f[0].toStdString(), c);
        }
        return out;
    }();
    return cases;
}

// A file the colour fixtures made beside their cases; empty when they could not be made.
QString fixture(const QString& name)
{
    const auto& cases = viewer_cases();
    // The fixtures share one folder, so the path of any case leads to it.
    return cases.empty() ? QString() : QFileInfo(cases.begin()->second.file).absolutePath() + QLatin1Char('/') + name;
}

// The parameter is a key into viewer_cases(), so a name must match the first field of a line in
// cases.txt.
class ViewerColours : public WindowsWallpaper, public ::testing::WithParamInterface<const char*> {};

TEST_P(ViewerColours, MatchWhatAViewerShows)
{
    const auto found = viewer_cases().find(GetParam());
    ASSERT_NE(found, viewer_cases().end()) << "no such fixture";
    const ViewerCase& c = found->second;
    // Also catches a missing .rgb file, which file_bytes returns as empty, before the loops index
    // into it.
    ASSERT_EQ(c.expected.size(), qsizetype(c.width) * c.height * 3);
    // The monitor has the image's size, so the resampler passes every pixel as it is.
    desktop->set_monitor_rects({{0, 0, c.width, c.height}});
    ASSERT_TRUE(set_static_desktop_wallpaper(c.file));
    const Bitmap bmp = stitched();
    ASSERT_EQ(bmp.width, c.width);
    ASSERT_EQ(bmp.height, c.height);
    // The worst value decides the test. The mean is just printed, to show whether a failure is a
    // single pixel or the whole image.
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // QByteArray holds char, which may be signed: without the cast a stored 200 would
                // be read as -56.
                const int want = std::uint8_t(c.expected[(qsizetype(y) * c.width + x) * 3 + k]);
                const int d = std::abs(int(bmp.pixels.at(x, y)[k]) - want);
                sum += d;
                worst = std::max(worst, d);
            }
    EXPECT_LE(worst, c.max_difference) << "mean difference " << sum / (3.0 * c.width * c.height);
}

// Grouped by the decoder that reads them, with turned copies that take the other route, so that a
// colour conversion present on one route and absent on another is found.
INSTANTIATE_TEST_SUITE_P(Fixtures, ViewerColours,
                         ::testing::Values(
                             // libjpeg-turbo, and turned through the image library
                             "cmyk_jpeg", "cmyk_jpeg_turned", "adobe_rgb_jpeg", "adobe_rgb_jpeg_turned",
                             "grey_profile_jpeg", "grey_profile_jpeg_turned",
                             // libpng, and turned through the image library
                             "adobe_rgb_png", "adobe_rgb_png_turned", "linear_png", "linear_png_turned",
                             "gamma_0_8_png", "grey_linear_png", "gamma_srgb_png", "alpha_png", "palette_trns_png",
                             "adobe_rgb_alpha_png", "adobe_rgb_alpha_png_turned",
                             // the image library
                             "adobe_rgb_webp", "alpha_webp", "transparent_gif"),
                         [](const auto& case_info) { return std::string(case_info.param); });

// The input is made by a function that runs inside the test, because the folder it needs does not
// exist until SetUp has run.
struct BadInput {
    const char* name;
    // Makes the input in the folder and answers its path.
    std::function<QString(const QString& dir)> make;
    const char* log_line; // the error line, "%1" standing for the path
};

class BadInputs : public WindowsWallpaper, public ::testing::WithParamInterface<BadInput> {};

// A good wallpaper is set first, so there is a bitmap, a wallpaper and a call count that the bad
// input could disturb.
TEST_P(BadInputs, AnswerFalseAndLeaveEverythingAsItWas)
{
    desktop->set_monitor_rects({{0, 0, 64, 36}, {64, 0, 128, 36}});
    ASSERT_TRUE(
        set_static_desktop_wallpaper(write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("good.png"))));
    const QByteArray bmp_before = file_bytes(stitched_wallpaper_path());
    const QString wallpaper_before = desktop->wallpaper();
    const std::size_t calls_before = desktop->spi_calls().size();
    // Drops the lines of the good wallpaper, so that what is found below comes from the bad input.
    log.clear();

    const QString path = GetParam().make(dir);
    EXPECT_FALSE(set_static_desktop_wallpaper(path));

    QString line = QString::fromUtf8(GetParam().log_line);
    // The general error line has no place for a path, and QString::arg warns when there is none to
    // fill.
    if (line.contains(QLatin1String("%1")))
        line = line.arg(path);
    EXPECT_TRUE(log.has(LogLevel::Error, line)) << log.messages(LogLevel::Error).join(QLatin1Char('\n')).toStdString();
    // A refusal names the file, whichever decoder refused it.
    if (line == QLatin1String("Unexpected wallpaper error")) {
        bool named = false;
        // The path must be in the details of the very line that carries the error, not somewhere
        // else in the log.
        for (const auto& captured : log.lines())
            named = named || (captured.message == line && captured.details.contains(path));
        EXPECT_TRUE(named) << "no refusal naming " << path.toStdString();
    }
    EXPECT_EQ(file_bytes(stitched_wallpaper_path()), bmp_before);
    EXPECT_EQ(desktop->wallpaper(), wallpaper_before);
    EXPECT_EQ(desktop->spi_calls().size(), calls_before);
    // No half-written bitmap left behind.
    EXPECT_EQ(QDir(TEMP_DIR()).entryList(QDir::Files), QStringList{QStringLiteral("wallpaper_stitched.bmp")});
}

// The returned path is ready to read: f is destroyed on return, which flushes and closes the file.
QString write_file(const QString& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// A noise image saved in the format its name says, then damaged.
QString damaged_copy(const QString& dir, const QString& name, int w, int h,
                     const std::function<void(QByteArray&)>& damage)
{
    // Saved under a separate name with the same suffix, so the intact file and the damaged one lie
    // side by side.
    const QString full = dir + QStringLiteral("/full.") + QFileInfo(name).suffix();
    save_image(make_pattern(w, h, Pattern::Noise), full, name.endsWith(QLatin1String(".png")) ? "PNG" : "JPG", 90);
    QByteArray bytes = file_bytes(full);
    damage(bytes);
    return write_file(dir, name, bytes);
}

// The damage is done at known places in the file. A PNG has 8 signature bytes, 4 of length and 4
// of chunk type before the width, so byte 17 is the width's second highest; flipping 0x40 there
// turns 20 into 4194324, and the header's checksum no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputs,
    ::testing::Values(
        BadInput{"missing", [](const QString& d) { return d + QStringLiteral("/nothing.png"); },
                 "Wallpaper file not found: %1"},
        BadInput{"empty_path", [](const QString&) { return QString(); }, "Wallpaper file not found: %1"},
        BadInput{"not_an_image",
                 [](const QString& d) { return write_file(d, QStringLiteral("notes.jpg"), "just some text\n"); },
                 "Unexpected wallpaper error"},
        BadInput{"empty_file", [](const QString& d) { return write_file(d, QStringLiteral("empty.png"), {}); },
                 "Unexpected wallpaper error"},
        BadInput{"directory",
                 [](const QString& d) {
                     // The path exists, so this gets past the check for a missing file and has to
                     // fail at reading.
                     QDir(d).mkdir(QStringLiteral("folder.jpg"));
                     return d + QStringLiteral("/folder.jpg");
                 },
                 "Unexpected wallpaper error"},
        BadInput{"truncated_jpeg",
                 [](const QString& d) {
                     // Half the bytes are cut off, so the header is still intact and the decoder
                     // runs out of data part way through the image.
                     return damaged_copy(d, QStringLiteral("cut.jpg"), 200, 150,
                                         [](QByteArray& b) { b.chop(b.size() / 2); });
                 },
                 "Unexpected wallpaper error"},
        BadInput{"png_checksum_error",
                 [](const QString& d) {
                     return damaged_copy(d, QStringLiteral("crc.png"), 200, 150, [](QByteArray& b) {
                         const qsizetype data = b.indexOf("IDAT");
                         // Flips bits inside the compressed data without touching the checksum
                         // stored after it. The noise pattern compresses badly, so 200 bytes past
                         // the chunk name is still inside the data.
                         b[data + 200] = char(b[data + 200] ^ 0x55);
                     });
                 },
                 "Unexpected wallpaper error"},
        // Damaged so that only the checksums tell, and read by the image library (made with the
        // colour fixtures): turned, or a WebP, which only the library reads. Both were shown, the
        // damage in them, as if nothing were wrong.
        BadInput{"png_checksum_error_turned",
                 [](const QString&) { return fixture(QStringLiteral("damaged_turned.png")); },
                 "Unexpected wallpaper error"},
        BadInput{"webp_damaged", [](const QString&) { return fixture(QStringLiteral("damaged.webp")); },
                 "Unexpected wallpaper error"},
        BadInput{"png_header_damaged",
                 [](const QString& d) {
                     // The width, under the header's checksum.
                     return damaged_copy(d, QStringLiteral("header.png"), 20, 15,
                                         [](QByteArray& b) { b[17] = char(b[17] ^ 0x40); });
                 },
                 "Unexpected wallpaper error"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(WindowsWallpaper, NoMonitorsAnswersFalse)
{
    const QString path = write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("small.png"));
    desktop->set_monitor_rects({});

    EXPECT_FALSE(set_static_desktop_wallpaper(path));

    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("No monitors detected")));
    // SetUp removed any older bitmap, so a file here would have been written by this call.
    EXPECT_FALSE(QFileInfo::exists(stitched_wallpaper_path()));
    EXPECT_TRUE(desktop->spi_calls().empty());
}

TEST(OtherSystems, UnsupportedSystemIsRefused)
{
    // Built without the fixture, so no simulated desktop stands behind this backend; it stays in
    // force until scoped goes out of scope.
    PlatformBackend other;
    other.os = OsKind::Other;
    other.name = QStringLiteral("Haiku");
    platform_testing::ScopedBackend scoped(other);
    LogCapture log;
    const QString path = make_temp_dir(QStringLiteral("other")) + QStringLiteral("/a.png");
    // The image is valid, so the refusal can only be due to the system.
    ASSERT_TRUE(save_image(make_pattern(8, 8, Pattern::Smooth), path));

    EXPECT_FALSE(set_static_desktop_wallpaper(path));
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);

    EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("Unsupported OS: Haiku")));
    EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("Unsupported platform for wallpaper retrieval: Haiku")));
}

TEST(WallpaperBytes, FixedFileNamesInTheFavourites)
{
    struct Case {
        QString filename, ext, written;
    };
    // The given name is kept when it ends in the given extension, as chosen.jpg does with .jpg.
    // With another extension the fixed name current_wallpaper is used with that extension.
    const std::vector<Case> cases = {
        {QStringLiteral("current_wallpaper.jpg"), QStringLiteral(".jpg"), QStringLiteral("current_wallpaper.jpg")},
        {QStringLiteral("chosen.jpg"), QStringLiteral(".jpg"), QStringLiteral("chosen.jpg")},
        {QStringLiteral("chosen.jpg"), QStringLiteral(".mp4"), QStringLiteral("current_wallpaper.mp4")},
        {QStringLiteral("chosen.jpg"), QStringLiteral(".webp"), QStringLiteral("current_wallpaper.webp")},
    };
    for (const Case& c : cases) {
        // The second content is shorter than the first, 6 bytes against 13, so a write that did
        // not truncate the old file would leave a tail behind.
        for (const QByteArray& bytes : {QByteArray("first version"), QByteArray("second")}) {
            const QString path = conver_bytes_to_tmp_path(bytes, c.filename, c.ext);
            EXPECT_EQ(path, FAVS_DIR() + QLatin1Char('/') + c.written);
            EXPECT_EQ(file_bytes(path), bytes) << c.written.toStdString();
        }
    }
}

TEST(WallpaperBytes, ExtensionCannotLeaveTheFolder)
{
    LogCapture log;
    // With the fixed name in front, the first extension would give
    // current_wallpaper/../../escaped, which climbs out of the folder. The second does the same
    // with Windows separators.
    for (const QString& ext : {QStringLiteral("/../../escaped"), QStringLiteral(".x\\..\\..\\escaped")}) {
        EXPECT_EQ(conver_bytes_to_tmp_path("data", QStringLiteral("current_wallpaper.jpg"), ext), QString());
    }
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Refusing to write wallpaper bytes")), 2);
    // An empty return value alone would not prove that nothing was written, so places outside the
    // folder are checked as well.
    EXPECT_FALSE(QFileInfo::exists(COLLECTION_DIR() + QStringLiteral("/escaped")));
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/escaped")));
}

} // namespace

// A lossless WebP whose bitstream is zeroed near its start: libwebp refuses it, but the failure
// used to arrive now and then as warnings and black rows. Every attempt must be refused.
TEST_F(WindowsWallpaper, DamagedWebpIsRefusedEveryTime)
{
    ASSERT_EQ(VIPS_INIT("static-wallpaper-test"), 0);
    desktop->set_monitor_rects({{0, 0, 64, 48}});
    ASSERT_TRUE(
        set_static_desktop_wallpaper(write_png(make_pattern(40, 30, Pattern::Smooth), QStringLiteral("good.png"))));
    const QByteArray bmp_before = file_bytes(stitched_wallpaper_path());

    const RgbImage noise = make_pattern(200, 150, Pattern::Noise);
    // new_from_memory does not copy the pixels, so noise has to stay alive and unchanged until
    // webpsave has read it.
    const vips::VImage source =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(noise.pixels.data()), noise.pixels.size(), noise.width,
                                      noise.height, 3, VIPS_FORMAT_UCHAR);
    const QString good = dir + QStringLiteral("/good.webp");
    source.webpsave(good.toUtf8().constData(), vips::VImage::option()->set("lossless", true));
    QByteArray bytes = file_bytes(good);
    // The damage below reaches up to byte 59, so the file must be longer than that.
    ASSERT_GT(bytes.size(), 60);
    ASSERT_TRUE(set_static_desktop_wallpaper(good)) << "the undamaged file is a good wallpaper";
    // Setting the intact WebP replaced the stitched bitmap. Setting good.png again brings back the
    // bytes held in bmp_before, which the loop compares with.
    ASSERT_TRUE(set_static_desktop_wallpaper(dir + QStringLiteral("/good.png")));
    for (int i = 30; i < 60; ++i)
        bytes[i] = 0;
    QFile damaged(dir + QStringLiteral("/damaged.webp"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(bytes) == bytes.size());
    // QFile buffers its writes, so the file must be closed before another reader opens it.
    damaged.close();

    // The wrong result did not come on each read, so one refusal proves little. The log is cleared
    // each time, so an error line from an earlier attempt cannot stand in for a missing one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        log.clear();
        EXPECT_FALSE(set_static_desktop_wallpaper(damaged.fileName())) << "attempt " << attempt;
        EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Unexpected wallpaper error"))) << "attempt " << attempt;
        EXPECT_EQ(file_bytes(stitched_wallpaper_path()), bmp_before) << "attempt " << attempt;
    }
}
