// The resampler against the plain reference, the cover geometry, and the reduced-scale JPEG
// decode against a full-size one.
#include "engine/cover_geometry.h"
#include "engine/decoded_image.h"
#include "engine/lanczos3.h"
#include "engine/stitched_canvas.h"
#include "engine/wallpaper_images.h"
#include "support/test_env.h"

#include <QFile>

#include <atomic>

#include <gtest/gtest.h>

using namespace velloria;
using namespace velloria::test;

namespace {

// Follows a picture through the engine's scaling, from the bare resampler up to a canvas composed
// from a file by several threads. cover_geometry gives the scaled size and the crop, and
// lanczos3_resample_window turns these into pixels; engine_cover joins the two, and the band test
// repeats that on a whole decoded JPEG to get what a StitchedCanvas must match. Buffers start with
// a filler such as 0x55, so a byte left unwritten shows up as a difference. The switch that forces
// the portable code stays set after the call, so the test that uses it has to put it back.
RgbImage engine_cover(const RgbImage& src, int tw, int th)
{
    const CoverGeometry g = cover_geometry(src.width, src.height, tw, th);
    RgbImage out{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 3, 0x55)};
    lanczos3_resample_window({src.pixels.data(), src.width, src.height, std::ptrdiff_t(src.width) * 3}, g.scaled_w,
                             g.scaled_h, g.crop_x, g.crop_y, tw, th, {out.pixels.data(), std::ptrdiff_t(tw) * 3, false},
                             3);
    return out;
}

// Source size first, then the size of the target it has to cover.
struct Scaling {
    int sw, sh, tw, th;
};

class Resampler : public ::testing::TestWithParam<Scaling> {};

// Both forms of the code: the one for AVX2 and FMA (where the processor has them) and the
// portable one.
TEST_P(Resampler, MatchesReferenceLanczos3)
{
    const Scaling s = GetParam();
    for (bool portable : {false, true}) {
        lanczos3_testing::set_portable_only(portable);
        for (Pattern pattern : {Pattern::Noise, Pattern::Smooth}) {
            const RgbImage src = make_pattern(s.sw, s.sh, pattern);
            const RgbImage want = reference_cover(src, s.tw, s.th);
            const RgbImage got = engine_cover(src, s.tw, s.th);
            const char* what = pattern == Pattern::Noise ? "noise" : "smooth";
            EXPECT_LT(region_mad(got, 0, 0, want), 0.5) << what << (portable ? ", portable" : "");
            // The figure above is one number for the whole picture and could hide a single bad
            // pixel. Here each byte may be off by one level at most, which leaves room for
            // rounding only.
            int worst = 0;
            for (std::size_t i = 0; i < want.pixels.size(); ++i)
                worst = std::max(worst, std::abs(int(want.pixels[i]) - int(got.pixels[i])));
            EXPECT_LE(worst, 1) << what << (portable ? ", portable" : "");
        }
    }
    // The checks in the loop are EXPECTs, which do not return from the test, so a mismatch cannot
    // skip this and leave later tests on the portable code.
    lanczos3_testing::set_portable_only(false);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Resampler,
                         ::testing::Values(Scaling{300, 200, 100, 56},  // reduction by 3
                                           Scaling{640, 480, 77, 43},   // by 8.3, uneven
                                           Scaling{349, 199, 300, 170}, // slight reduction
                                           Scaling{64, 48, 200, 112},   // enlargement by 3.1
                                           Scaling{40, 30, 190, 100},   // enlargement by 4.75
                                           Scaling{101, 57, 211, 99},   // enlargement, both cropped
                                           Scaling{120, 80, 120, 60},   // same width: crop only
                                           Scaling{1, 1, 16, 9}));

// The AVX2 form runs only where the processor says it can: an older processor would stop at
// its first instruction.
TEST(Resampler, AsksTheProcessorBeforeChoosingTheWideForm)
{
    static std::atomic<int> asked{0};
    static std::atomic<bool> answer{false};
    lanczos3_testing::set_cpu_query([] {
        ++asked;
        return answer.load();
    });
    const RgbImage src = make_pattern(64, 48, Pattern::Noise);
    EXPECT_FALSE(lanczos3_testing::wide_form_chosen()) << "a processor without AVX2";
    engine_cover(src, 30, 20);
    EXPECT_GE(asked.load(), 1) << "rows ran before the processor was asked";
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    // Asked again after the question changes; the wide form is chosen only when the answer is yes
    // (its rows are not run: this processor may lack it).
    answer = true;
    lanczos3_testing::set_cpu_query([] {
        ++asked;
        return answer.load();
    });
    EXPECT_TRUE(lanczos3_testing::wide_form_chosen());
    lanczos3_testing::set_portable_only(true);
    EXPECT_FALSE(lanczos3_testing::wide_form_chosen()) << "forced portable";
    lanczos3_testing::set_portable_only(false);
#endif
    lanczos3_testing::set_cpu_query(nullptr);
    EXPECT_EQ(lanczos3_testing::wide_form_chosen(), bool(__builtin_cpu_supports("x86-64-v3")));
}

TEST(Resampler, WritesBottomUpBgrAndBlackOutsideTheImage)
{
    // One red pixel enlarged to a 4 × 4 scaled image, seen through a window that starts one
    // pixel left of it: column 0 is outside the image.
    const std::uint8_t red[3] = {255, 0, 0};
    std::vector<std::uint8_t> out(5 * 4 * 3, 0x77);
    lanczos3_resample_window({red, 1, 1, 3}, 4, 4, -1, 0, 5, 4, {out.data() + 3 * 15, -15, true}, 1);
    for (int y = 0; y < 4; ++y) {
        const std::uint8_t* row = out.data() + (3 - y) * 15;
        EXPECT_EQ(row[0] | row[1] | row[2], 0) << y;
        for (int x = 1; x < 5; ++x) {
            EXPECT_EQ(row[x * 3 + 0], 0);   // blue
            EXPECT_EQ(row[x * 3 + 2], 255); // red
        }
    }
}

TEST(CoverGeometry, TruncatesSizesAndFloorsTheCrop)
{
    struct Case {
        int sw, sh, tw, th;
        long long scaled_w, scaled_h, x1, y1;
    };
    const Case cases[] = {
        {1920, 1200, 1920, 1080, 1920, 1200, 0, 60}, {1000, 500, 1920, 1080, 2160, 1080, 120, 0},
        {349, 199, 1920, 1080, 1919, 1094, -1, 7},   {6000, 4000, 3840, 2160, 3840, 2560, 0, 200},
        {1920, 1080, 1920, 1080, 1920, 1080, 0, 0},
    };
    for (const Case& c : cases) {
        const CoverGeometry g = cover_geometry(c.sw, c.sh, c.tw, c.th);
        EXPECT_EQ(g.scaled_w, c.scaled_w) << c.sw << "x" << c.sh;
        EXPECT_EQ(g.scaled_h, c.scaled_h) << c.sw << "x" << c.sh;
        EXPECT_EQ(g.crop_x, c.x1) << c.sw << "x" << c.sh;
        EXPECT_EQ(g.crop_y, c.y1) << c.sw << "x" << c.sh;
    }
}

struct BandLayout {
    const char* name;
    std::vector<MonitorArea> monitors;
    int max_rows_held; // with more than one worker
};

class BandLayouts : public ::testing::TestWithParam<BandLayout> {};

// Wide, short monitors read a narrow strip of the source, so only a few of its rows are held
// while the bands are painted. A monitor below such a one reads rows above those its last bands
// read: they must still be there when its bands come.
TEST_P(BandLayouts, MatchAWholeDecodePixelForPixel)
{
    const BandLayout& c = GetParam();
    const QString dir = make_temp_dir(QStringLiteral("bands"));
    const QString path = dir + QStringLiteral("/portrait.jpg");
    ASSERT_TRUE(save_image(make_pattern(1200, 1600, Pattern::Noise), path, "JPG", 92));
    int width = 0;
    int height = 0;
    for (const MonitorArea& m : c.monitors) {
        width = std::max(width, m.x + m.width);
        height = std::max(height, m.y + m.height);
    }

    ImageHeader header = DecodedImage::read_header(path);
    const std::unique_ptr<DecodedImage> whole = DecodedImage::open(path, header);
    whole->decode();
    std::vector<std::uint8_t> want(std::size_t(width) * std::size_t(height) * 3, 0);
    for (const MonitorArea& m : c.monitors) {
        const CoverGeometry g = cover_geometry(1200, 1600, m.width, m.height);
        lanczos3_resample_window(
            whole->view(), g.scaled_w, g.scaled_h, g.crop_x, g.crop_y, m.width, m.height,
            {want.data() + (std::size_t(m.y) * std::size_t(width) + std::size_t(m.x)) * 3, width * 3, false}, 1);
    }
    for (int threads : {1, 2, 5}) {
        StitchedCanvas::Options options;
        options.threads = threads;
        const StitchedCanvas canvas = StitchedCanvas::compose(path, c.monitors, options);
        ASSERT_EQ(canvas.width(), width);
        ASSERT_EQ(canvas.height(), height);
        // One worker decodes everything before it paints; more hold only a few rows.
        if (threads > 1) {
            EXPECT_LT(canvas.summary().source_rows_held, c.max_rows_held) << threads;
        }
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto p = canvas.pixel(x, y);
                const std::uint8_t* q = want.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
                wrong += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
            }
        EXPECT_EQ(wrong, 0) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BandLayouts,
    ::testing::Values(
        BandLayout{"two_strips_below", {{0, 0, 6000, 200}, {500, 200, 1200, 80}, {2000, 200, 1200, 80}}, 1600 / 4},
        // The lower monitor needs the whole source, from its first row on.
        BandLayout{"whole_image_below", {{0, 0, 6000, 200}, {0, 200, 1200, 1600}}, 1600 + 1}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(StitchedCanvas, ADamagedBodyReleasesEveryWaitingPainter)
{
    // Many painters wait, each for the rows of its own band, when the decode fails half-way:
    // every one of them must be let go, and the failure reach the caller.
    const QString dir = make_temp_dir(QStringLiteral("damaged"));
    const QString whole = dir + QStringLiteral("/whole.jpg");
    ASSERT_TRUE(save_image(make_pattern(1600, 1200, Pattern::Noise), whole, "JPG", 92));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    for (const auto& [name, monitors] : std::vector<std::pair<const char*, std::vector<MonitorArea>>>{
             {"one", {{0, 0, 1920, 1080}}},
             {"three", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1280, 1024}}}}) {
        for (int threads : {2, 8}) {
            const QString cut = dir + QStringLiteral("/cut.jpg");
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The JPEG header sits at the front and survives the cut, so the size is known and
            // painting is under way when the data runs out.
            out.write(bytes.left(bytes.size() / 2));
            out.close();
            StitchedCanvas::Options options;
            options.threads = threads;
            // A painter that was not released would show as a hang, not as a failed check.
            EXPECT_THROW(StitchedCanvas::compose(cut, monitors, options), ImageFileError) << name << " " << threads;
        }
    }
}

TEST(ReducedDecode, UsedOnlyWhereLanczosKeepsAFourfoldReduction)
{
    struct Case {
        int w, h;
        bool jpeg;
        double reduction;
        int shrink;
    };
    const Case cases[] = {
        {6000, 4000, true, 3.125, 1}, // 6000 × 4000 on 1920 × 1080
        {1600, 1200, true, 8.0, 2},   {1600, 1200, true, 16.0, 4},
        {1600, 1200, true, 40.0, 8},  {1601, 1200, true, 40.0, 1}, // not whole blocks
        {1600, 1204, true, 40.0, 4},
    };
    for (const Case& c : cases) {
        ImageHeader h;
        h.width = c.w;
        h.height = c.h;
        h.jpeg = c.jpeg;
        EXPECT_EQ(DecodedImage::load_shrink(h, c.reduction), c.shrink) << c.w << "x" << c.h << " by " << c.reduction;
    }
}

TEST(ReducedDecode, StaysWithinOneLevelOfTheFullSizeResult)
{
    const QString dir = make_temp_dir(QStringLiteral("jpeg"));
    for (Pattern pattern : {Pattern::Noise, Pattern::Smooth}) {
        const QString path = dir + QStringLiteral("/%1.jpg").arg(int(pattern));
        ASSERT_TRUE(save_image(make_pattern(1600, 1200, pattern), path, "JPG", 92));
        // From 1600 × 1200 these are reductions by 8 and by 16.7, enough for a decode at half and
        // at quarter size.
        for (const MonitorArea& m : {MonitorArea{0, 0, 200, 112}, MonitorArea{0, 0, 96, 54}}) {
            StitchedCanvas::Options full_size;
            full_size.shrink_on_load = false;
            const StitchedCanvas reduced = StitchedCanvas::compose(path, {m});
            const StitchedCanvas full = StitchedCanvas::compose(path, {m}, full_size);
            // Makes sure that two different decodes are compared.
            ASSERT_GT(reduced.load_shrink(), 1);
            ASSERT_EQ(full.load_shrink(), 1);
            double sum = 0;
            for (int y = 0; y < m.height; ++y)
                for (int x = 0; x < m.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum += std::abs(int(reduced.pixel(x, y)[c]) - int(full.pixel(x, y)[c]));
            EXPECT_LT(sum / (3.0 * m.width * m.height), 1.0) << m.width << " wide, shrink " << reduced.load_shrink();
        }
    }
}

} // namespace
