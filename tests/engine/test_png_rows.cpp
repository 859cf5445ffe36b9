// The direct PNG decoder against libvips on every colour type and bit depth, the strips it hands
// its sink, and the files it must refuse: truncated, damaged, or declaring too many pixels.
#include <vips/vips8>

#include "engine/decoded_image.h"
#include "engine/image_library.h"
#include "engine/png_rows.h"
#include "support/oversized_images.h"
#include "support/test_env.h"

#include <QFile>

#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>

using namespace velloria;
using namespace velloria::test;

namespace {

using Bytes = std::vector<unsigned char>;

// The static is initialised on the first call only, so later calls just check the stored result
// again. The function has to return void because ASSERT_TRUE leaves it with a plain return.
void start_vips()
{
    static const bool started = VIPS_INIT("test_png_rows") == 0;
    ASSERT_TRUE(started);
}

// The directory is made once per run and shared by every call, and Truncate overwrites an existing
// file, so two cases with one name would share a path. The QFile closes when the function returns,
// which flushes the bytes before a caller opens the path.
QString save(const Bytes& bytes, const QString& name)
{
    static const QString dir = make_temp_dir(QStringLiteral("png"));
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
}

vips::VImage vips_load(const QString& path)
{
    // libvips reads a trailing bracket group in a file name as load options. The empty group
    // appended here takes that place, so brackets in the path itself are not parsed as options.
    const std::string name = QFile::encodeName(path).toStdString() + "[]";
    return vips::VImage::new_from_file(
        name.c_str(),
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
}

// The reference: the file read whole through the image library module, as the program reads
// the files it leaves to the library (upright as stored, not reduced).
Bytes library_rgb(const QString& path)
{
    const VelloriaImageLibrary& library = image_library();
    ImageLibraryError error;
    int width = 0;
    int height = 0;
    // As the program opens a PNG: with the profile its gAMA and cHRM chunks stand for.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The library takes the profile as a separate argument, so it is worked out from the header
    // first. The vector must outlive the open call, which gets only a pointer and a length.
    const std::vector<std::uint8_t> profile =
        read_png_header(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()))
            .chunk_profile;
    void* image = library.open(image_library_file_name(path).c_str(), 1, 1, 0, profile.data(), profile.size(), &width,
                               &height, error, error.size);
    EXPECT_NE(image, nullptr) << error.text;
    if (!image)
        return {};
    Bytes out(std::size_t(width) * std::size_t(height) * 3);
    // The static_cast is needed: written as std::size_t(height), the line would declare a function
    // called rows instead of a vector.
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[std::size_t(y)] = out.data() + std::size_t(y) * std::size_t(width) * 3;
    // A height of zero counts as read without calling read_rows. The image is closed before the
    // result is checked, so a failed read releases it too; the caller then gets an empty buffer,
    // which its size comparison catches.
    const bool read = height == 0 || library.read_rows(image, 0, height, rows.data(), error, error.size) == 0;
    library.close(image);
    EXPECT_TRUE(read) << error.text;
    return read ? out : Bytes{};
}

enum class Extra {
    None,
    Gamma,         // gAMA of 1.0, far from any display's
    Srgb,          // sRGB with its gAMA and cHRM
    Profile,       // a valid Display P3 profile
    BrokenProfile, // an iCCP chunk that does not inflate
    DamagedText,   // a tEXt chunk with a wrong checksum
    SignificantBits,
    Exif, // orientation 6, which libvips applies
};

// An aggregate filled by position in kCases, so a new field belongs at the end with a default. The
// default size reaches the uneven edges: 37 rows make strips of 16, 16 and 5, and 13 pixels of one
// bit take two bytes with three bits of padding.
struct PngCase {
    const char* name;
    int colour;
    int depth;
    bool trns = false;
    bool interlaced = false;
    int width = 13;
    int height = 37;
    Extra extra = Extra::None;
};

// A palette image falls to the default, since it stores one index per pixel and not three colours.
int channels_of(int colour)
{
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Write callback for libpng, which hands over the file piece by piece. The io pointer is the Bytes
// that make_png passed to png_set_write_fn, so the whole PNG gathers in memory.
void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Copies the profile out of the blob and then drops the reference the load gave, so the result
// does not depend on libvips memory. It is empty when the load fails, which make_png reports as a
// test failure.
Bytes p3_profile()
{
    VipsBlob* blob = nullptr;
    if (vips_profile_load("p3", &blob, nullptr) != 0 || !blob)
        return {};
    std::size_t length = 0;
    const auto* data = static_cast<const unsigned char*>(vips_blob_get(blob, &length));
    Bytes out(data, data + length);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return out;
}

// The chunk of the given type (its length field), or npos.
std::size_t find_chunk(const Bytes& png, const char* type, int nth = 0)
{
    // The walk starts after the 8-byte signature. Each chunk takes 12 bytes besides its data:
    // length, type and checksum, four each. The condition keeps the length and type reads inside
    // the buffer even in a file that has been cut.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
                                     std::uint32_t(png[at + 2]) << 8 | png[at + 3];
        // The count goes down only when the type matches, because the second operand of && is
        // skipped otherwise. With nth = 1 the first IDAT compares 1 with 0 and leaves 0, and the
        // second IDAT is returned.
        if (std::memcmp(&png[at + 4], type, 4) == 0 && nth-- == 0)
            return at;
        at += std::size_t(length) + 12;
    }
    return std::string::npos;
}

// The position must be one that find_chunk found, not npos, as nothing here checks it. The length
// is big-endian and counts the data alone, so the checksum lies at at + 8 + length.
std::size_t chunk_length(const Bytes& png, std::size_t at)
{
    return std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 | std::size_t(png[at + 2]) << 8 | png[at + 3];
}

// Rewrites the checksum of the chunk at `at` to match its bytes.
void reseal_chunk(Bytes& png, std::size_t at)
{
    const std::size_t length = chunk_length(png, at);
    // A PNG checksum covers the type and the data but not the length field, hence the start at at
    // + 4 and the size of length + 4.
    const QByteArray typed(reinterpret_cast<const char*>(&png[at + 4]), qsizetype(length + 4));
    const std::uint32_t crc = png_crc(typed);
    for (int i = 0; i < 4; ++i)
        png[at + 8 + length + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
}

// A PNG of the case's kind made by libpng's writer: random samples (alpha 0 included, so that
// dropping it rather than blending shows), a palette shorter than the depth allows.
Bytes make_png(const PngCase& c, int idat_buffer = 0)
{
    const int channels = channels_of(c.colour);
    const int max = (1 << c.depth) - 1;
    // The seed depends on size, colour type and depth alone, so each run makes the same file, and
    // cases that differ only in an extra chunk share their samples. Taking the remainder of the
    // raw generator output avoids the standard distributions, whose results differ between library
    // implementations.
    std::mt19937 rng(unsigned(c.width * 131 + c.height * 7 + c.colour * 17 + c.depth));
    std::vector<int> samples(std::size_t(c.width) * std::size_t(c.height) * std::size_t(channels));
    for (int& s : samples)
        s = int(rng() % unsigned(max + 1));
    // Three quarters of the possible entries: 3 at depth 2, 12 at depth 4, 192 at depth 8. Depth 1
    // would give 1, so the minimum of 2 keeps both indices in use. The samples are then reduced to
    // stay inside the palette.
    const int palette_size = c.colour == PNG_COLOR_TYPE_PALETTE ? std::max(2, (max + 1) * 3 / 4) : 0;
    if (palette_size)
        for (int& s : samples)
            s %= palette_size;

    std::vector<Bytes> rows(std::size_t(c.height));
    const int bits = c.depth * channels;
    for (int y = 0; y < c.height; ++y) {
        Bytes& row = rows[std::size_t(y)];
        // Rows are padded to whole bytes: 13 pixels of one bit need (13 + 7) / 8 = 2. They must
        // start as zeros, because the samples below are merged in with a bitwise or.
        row.assign((std::size_t(c.width) * std::size_t(bits) + 7) / 8, 0);
        for (int i = 0; i < c.width * channels; ++i) {
            const int v = samples[std::size_t(y) * std::size_t(c.width * channels) + std::size_t(i)];
            if (c.depth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                row[std::size_t(i) * 2] = std::uint8_t(v >> 8);
                row[std::size_t(i) * 2 + 1] = std::uint8_t(v);
            } else {
                // Samples are packed from the high end of each byte. At depth 2, sample 5 starts
                // at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4. At depth 8 the
                // shift is always 0.
                const int bit = i * c.depth;
                row[std::size_t(bit / 8)] |= std::uint8_t(v << (8 - c.depth - bit % 8));
            }
        }
    }
    // The cast keeps this from being read as a function declaration, as with the row pointers in
    // library_rgb.
    std::vector<png_color> palette(static_cast<std::size_t>(palette_size));
    for (png_color& p : palette)
        p = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
    // Only the first half of the palette gets an alpha, 96 of 192 entries at depth 8. PNG treats
    // entries past the end of tRNS as opaque, so a short table is tested as well. About a third of
    // the values are forced to 0.
    std::vector<png_byte> alphas(std::size_t(palette_size / 2));
    for (png_byte& a : alphas)
        a = std::uint8_t(rng() % 3 == 0 ? 0 : rng());
    // The transparent colour is taken from the first pixel, so at least one pixel matches it. A
    // palette image does not use this key; it passes the alpha table instead.
    png_color_16 key{};
    key.gray = png_uint_16(samples[0]);
    if (channels >= 3) {
        key.red = png_uint_16(samples[0]);
        key.green = png_uint_16(samples[1]);
        key.blue = png_uint_16(samples[2]);
    }
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    const Bytes profile = c.extra == Extra::Profile ? p3_profile() : Bytes();
    const unsigned char exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                  3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0};
    unsigned char broken_profile[64] = {'i', 'c', 'c', 0, 0, 0x78, 0x9c};
    for (std::size_t i = 7; i < sizeof broken_profile; ++i)
        broken_profile[i] = std::uint8_t(rng());
    // The embedded zero separates the keyword from the text, as tEXt requires. The chunk is
    // written with sizeof text - 1, which keeps that zero and leaves off the terminating one.
    const char text[] = "Comment\0a wallpaper";

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in libpng jumps back here without running destructors. That is why the rows,
    // palette, profile and output are all built above: an object with a destructor created between
    // this point and a failing call would be skipped by the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << c.name;
        return {};
    }
    png_set_write_fn(png, &out, append_bytes, nullptr);
    // The buffer size limits how much data goes into one IDAT chunk. The damage tests pass 512 to
    // get many chunks to choose from; 0 keeps the default of libpng.
    if (idat_buffer > 0)
        png_set_compression_buffer_size(png, std::size_t(idat_buffer));
    png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), c.depth, c.colour,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette_size)
        png_set_PLTE(png, info, palette.data(), palette_size);
    if (c.trns)
        png_set_tRNS(png, info, palette_size ? alphas.data() : nullptr, palette_size ? int(alphas.size()) : 0,
                     palette_size ? nullptr : &key);
    switch (c.extra) {
    case Extra::Gamma: png_set_gAMA_fixed(png, info, PNG_FP_1); break;
    case Extra::Srgb: png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL); break;
    case Extra::Profile:
        EXPECT_FALSE(profile.empty());
        png_set_iCCP(png, info, "Display P3", PNG_COMPRESSION_TYPE_BASE, profile.data(), png_uint_32(profile.size()));
        break;
    case Extra::SignificantBits: {
        png_color_8 sbit{};
        // Claims fewer significant bits than the samples really use: 5 for depths 8 and 16, never
        // below 1. The samples are random in all their bits, so a decoder that shifted by sBIT
        // would give different pixels.
        sbit.red = sbit.green = sbit.blue = sbit.gray = png_byte(std::max(1, std::min(c.depth, 8) - 3));
        sbit.alpha = 1;
        png_set_sBIT(png, info, &sbit);
        break;
    }
    case Extra::Exif: png_set_eXIf_1(png, info, png_uint_32(sizeof exif), const_cast<png_bytep>(exif)); break;
    default: break;
    }
    // This writes the header and the chunks set so far, so the raw chunks below land between them
    // and the image data. png_write_chunk does not examine the content and adds a matching
    // checksum; the one for DamagedText is spoiled after the file is complete.
    png_write_info(png, info);
    if (c.extra == Extra::BrokenProfile)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("iCCP"), broken_profile, sizeof broken_profile);
    if (c.extra == Extra::DamagedText)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("tEXt"), reinterpret_cast<png_const_bytep>(text),
                        sizeof text - 1);
    // png_write_image goes through the Adam7 passes by itself, so the same full rows serve both
    // interlaced and plain images.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (c.extra == Extra::DamagedText) {
        const std::size_t at = find_chunk(out, "tEXt");
        EXPECT_NE(at, std::string::npos);
        // Changes the first checksum byte and leaves the text intact. Xor with a nonzero value is
        // certain to alter it.
        out[at + 8 + chunk_length(out, at)] ^= 0x5a;
    }
    return out;
}

// Keeps every row and checks the protocol: whole strips of 16 in order, rows asked for only
// inside the strip reserved, publish right after it.
struct RecordingSink {
    // Stands in for the receiver that decode_png_rows drives through reserve, row and publish. The
    // protocol checks are EXPECTs, so a breach is recorded as a failure while the decode goes on.
    int width = 0;
    int height = 0;
    Bytes pixels;
    std::vector<std::pair<int, int>> reserved;
    std::vector<int> published;
    // Both refusal settings are zero-based call numbers, and -1 matches no call.
    int refuse_reserve = -1; // which reserve answers false
    int refuse_publish = -1; // which publish answers false
    bool stop_after_last = false;
    int strip_first = -1;
    int strip_count = 0;

    // The pixels start as 0xa5 rather than 0, so a row that was never written is not mistaken for
    // black.
    RecordingSink(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 3, 0xa5) {}

    std::uint8_t* row(int y)
    {
        // With no strip reserved, first is -1 and count is 0, so the upper check fails for any row
        // from 0 up.
        EXPECT_GE(y, strip_first);
        EXPECT_LT(y, strip_first + strip_count);
        return pixels.data() + std::size_t(y) * std::size_t(width) * 3;
    }
    bool reserve(int first, int count)
    {
        // Each strip has to begin where the last published one ended. For 37 rows the calls are
        // (0, 16), (16, 16) and (32, 5). The call is recorded before it is answered, so a refused
        // strip shows up in reserved as well.
        EXPECT_EQ(first, published.empty() ? 0 : published.back());
        EXPECT_EQ(count, std::min(16, height - first));
        reserved.emplace_back(first, count);
        strip_first = first;
        strip_count = count;
        return int(reserved.size()) - 1 != refuse_reserve;
    }
    bool publish(int rows)
    {
        // The argument is the total of finished rows, not the size of the strip: 16, 32, 37 for a
        // height of 37. Clearing the strip afterwards makes a row request before the next reserve
        // fail its check.
        EXPECT_EQ(rows, strip_first + strip_count);
        published.push_back(rows);
        strip_first = -1;
        strip_count = 0;
        if (stop_after_last && rows == height)
            return false;
        return int(published.size()) - 1 != refuse_publish;
    }
    int rows_published() const { return published.empty() ? 0 : published.back(); }
};

struct Decoded {
    bool ok = false;
    std::string message;
};

Decoded decode(const Bytes& png, RecordingSink& sink)
{
    Decoded d;
    // A value no decode should leave behind: the tests expect an empty message after success or a
    // stop by the sink, so the decoder has to clear it itself.
    d.message = "unset";
    d.ok = decode_png_rows(png.data(), png.size(), sink, d.message);
    return d;
}

constexpr int G = PNG_COLOR_TYPE_GRAY;
constexpr int GA = PNG_COLOR_TYPE_GRAY_ALPHA;
constexpr int RGB = PNG_COLOR_TYPE_RGB;
constexpr int RGBA = PNG_COLOR_TYPE_RGB_ALPHA;
constexpr int PAL = PNG_COLOR_TYPE_PALETTE;

// The name serves as the test name and as the file name in save, so it must be unique and use only
// letters, digits and underscores.
const PngCase kCases[] = {
    {"grey1", G, 1},
    {"grey2", G, 2},
    {"grey4", G, 4},
    {"grey8", G, 8},
    {"grey16", G, 16},
    {"grey2_trns", G, 2, true},
    {"grey8_trns", G, 8, true},
    {"grey16_trns", G, 16, true},
    {"grey_alpha8", GA, 8},
    {"grey_alpha16", GA, 16},
    {"rgb8", RGB, 8},
    {"rgb16", RGB, 16},
    {"rgb8_trns", RGB, 8, true},
    {"rgb16_trns", RGB, 16, true},
    {"rgba8", RGBA, 8},
    {"rgba16", RGBA, 16},
    {"palette1", PAL, 1},
    {"palette2", PAL, 2},
    {"palette4", PAL, 4},
    {"palette8", PAL, 8},
    {"palette1_trns", PAL, 1, true},
    {"palette2_trns", PAL, 2, true},
    {"palette4_trns", PAL, 4, true},
    {"palette8_trns", PAL, 8, true},
    // Sizes: one pixel, one strip exactly, a short image, an odd wide one.
    {"rgb8_1x1", RGB, 8, false, false, 1, 1},
    {"grey1_1x17", G, 1, false, false, 1, 17},
    {"rgba8_29x16", RGBA, 8, false, false, 29, 16},
    {"palette2_13x7", PAL, 2, false, false, 13, 7},
    {"grey4_301x33", G, 4, false, false, 301, 33},
    // Chunks that would change the colours if they were applied.
    {"rgb8_gamma", RGB, 8, false, false, 13, 37, Extra::Gamma},
    {"grey16_gamma", G, 16, false, false, 13, 37, Extra::Gamma},
    {"palette8_gamma", PAL, 8, true, false, 13, 37, Extra::Gamma},
    {"rgb16_srgb", RGB, 16, false, false, 13, 37, Extra::Srgb},
    {"rgb8_profile", RGB, 8, false, false, 13, 37, Extra::Profile},
    {"rgb16_profile", RGB, 16, false, false, 13, 37, Extra::Profile},
    {"rgba16_profile", RGBA, 16, false, false, 13, 37, Extra::Profile},
    {"rgb8_sbit", RGB, 8, false, false, 13, 37, Extra::SignificantBits},
    {"grey_alpha16_sbit", GA, 16, false, false, 13, 37, Extra::SignificantBits},
    // Damaged ancillary chunks: warnings, not failures.
    {"rgb8_broken_profile", RGB, 8, false, false, 13, 37, Extra::BrokenProfile},
    {"rgb8_damaged_text", RGB, 8, false, false, 13, 37, Extra::DamagedText},
    {"rgb8_exif", RGB, 8, false, false, 13, 37, Extra::Exif},
    // Interlaced, including images smaller than some passes.
    {"rgb8_adam7", RGB, 8, false, true},
    {"grey1_adam7", G, 1, false, true},
    {"grey8_adam7", G, 8, false, true, 13, 7},
    {"grey_alpha16_adam7", GA, 16, false, true},
    {"rgba16_adam7", RGBA, 16, false, true, 29, 40},
    {"palette4_trns_adam7", PAL, 4, true, true},
    {"rgb16_adam7_1x1", RGB, 16, false, true, 1, 1},
    {"grey8_adam7_3x2", G, 8, false, true, 3, 2},
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const PngCase& c, std::ostream* os)
{
    *os << c.name;
}

class PngRows : public ::testing::TestWithParam<PngCase> {
protected:
    // A fatal failure in SetUp keeps the test body from running. The plain tests further down do
    // not start libvips; their images carry no profile, the one extra for which make_png calls it.
    void SetUp() override { start_vips(); }
};

TEST_P(PngRows, MatchesLibvipsPixelForPixel)
{
    const PngCase c = GetParam();
    const Bytes png = make_png(c);
    ASSERT_FALSE(png.empty());
    const QString path = save(png, QString::fromLatin1(c.name));
    ASSERT_TRUE(png_signature(png.data(), png.size()));

    const PngHeader header = read_png_header(png.data(), png.size());
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.interlaced, c.interlaced);
    // The one file the direct path leaves to libvips: it turns the image.
    EXPECT_EQ(header.direct, c.extra != Extra::Exif);
    // Confirms that the orientation really reached the file, so that direct being false is tested
    // against a genuine tag.
    if (c.extra == Extra::Exif) {
        EXPECT_EQ(vips_load(path).get_int(VIPS_META_ORIENTATION), 6);
    }

    RecordingSink sink(c.width, c.height);
    // The Exif case is decoded too, although its header says it is not direct: the decoder must
    // still give the rows as stored, which is how the reference reads them.
    const Decoded d = decode(png, sink);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.message, "");
    EXPECT_EQ(sink.rows_published(), c.height);
    const Bytes want = library_rgb(path);
    // A failed reference read comes back empty and stops here, before the loop indexes both
    // buffers.
    ASSERT_EQ(want.size(), sink.pixels.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::size_t pixel = i / 3;
        // ASSERT stops at the first difference instead of reporting thousands. For a width of 13,
        // byte 40 is pixel 13, shown as x 0, y 1, channel 1.
        ASSERT_EQ(int(sink.pixels[i]), int(want[i]))
            << "x " << pixel % std::size_t(c.width) << ", y " << pixel / std::size_t(c.width) << ", channel " << i % 3;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngRows, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PngCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// Every strip is published only once all its rows are good: a damaged file leaves the published
// rows exactly right and no padded ones.
void expect_published_rows_correct(const RecordingSink& sink, const Bytes& reference)
{
    // Only the published prefix is compared, since later rows may be partly written or untouched.
    // The reference must have the same width and at least that many rows, because std::equal is
    // given no end for it.
    const std::size_t bytes = std::size_t(sink.rows_published()) * std::size_t(sink.width) * 3;
    EXPECT_TRUE(std::equal(sink.pixels.begin(), sink.pixels.begin() + std::ptrdiff_t(bytes), reference.begin()));
}

// Random RGB hardly compresses, so its 61 * 90 * 3 = 16470 bytes fill many IDAT chunks of 512. The
// 90 rows make five full strips and one of 10.
const PngCase kNoise{"noise", RGB, 8, false, false, 61, 90};

TEST(PngRowsDamage, TruncatedFileFailsWithAMessage)
{
    const Bytes png = make_png(kNoise, 512);
    RecordingSink whole(kNoise.width, kNoise.height);
    ASSERT_TRUE(decode(png, whole).ok);

    const std::size_t idat = find_chunk(png, "IDAT");
    const std::size_t iend = find_chunk(png, "IEND");
    ASSERT_LT(idat, iend);
    // The cuts fall 12 bytes into the first IDAT data, about halfway, one byte before the end of
    // the last IDAT checksum, just before IEND, and inside IEND before its checksum. In the last
    // two all image data is present, so the decode must fail but the number of published rows is
    // not limited.
    for (const std::size_t cut : {idat + 20, (idat + iend) / 2, iend - 1, iend, iend + 8}) {
        const Bytes cut_png(png.begin(), png.begin() + std::ptrdiff_t(cut));
        RecordingSink sink(kNoise.width, kNoise.height);
        const Decoded d = decode(cut_png, sink);
        EXPECT_FALSE(d.ok) << cut;
        EXPECT_NE(d.message, "") << cut;
        expect_published_rows_correct(sink, whole.pixels);
        if (cut < iend) {
            EXPECT_LT(sink.rows_published(), kNoise.height) << cut;
        }
    }
    // 20 bytes hold the signature, the length and type of IHDR and the width, and end before the
    // height.
    const Bytes header_only(png.begin(), png.begin() + 20);
    EXPECT_THROW(read_png_header(header_only.data(), header_only.size()), ImageFileError);
}

TEST(PngRowsDamage, ImageDataShorterThanDeclaredFails)
{
    Bytes png = make_png(kNoise);
    // The same compressed rows under a header claiming more of them.
    const std::size_t ihdr = find_chunk(png, "IHDR");
    // The height is bytes 4 to 7 of the IHDR data, most significant first, so 7 is the low byte.
    // 90 + 40 = 130 still fits in it. The checksum is then rewritten so that the missing rows are
    // the only thing wrong.
    png[ihdr + 8 + 7] = std::uint8_t(kNoise.height + 40);
    reseal_chunk(png, ihdr);
    EXPECT_EQ(read_png_header(png.data(), png.size()).height, kNoise.height + 40);
    RecordingSink sink(kNoise.width, kNoise.height + 40);
    const Decoded d = decode(png, sink);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.message, "");
    EXPECT_LT(sink.rows_published(), kNoise.height + 40);
}

TEST(PngRowsDamage, ChecksumErrorsInImageChunksFail)
{
    const Bytes png = make_png(kNoise, 512);
    RecordingSink whole(kNoise.width, kNoise.height);
    ASSERT_TRUE(decode(png, whole).ok);
    const std::size_t second = find_chunk(png, "IDAT", 1);
    std::size_t last = second;
    for (int n = 2; find_chunk(png, "IDAT", n) != std::string::npos; ++n)
        last = find_chunk(png, "IDAT", n);
    ASSERT_NE(second, std::string::npos);

    struct Damage {
        const char* what;
        std::size_t at;
    };
    // The positions cover a data byte whose checksum no longer matches, and two checksums changed
    // over good data. With the last one every row may inflate correctly, yet the final strip must
    // not be published before that checksum has been verified.
    for (const Damage& damage : {Damage{"a data byte of the second IDAT", second + 8 + 100},
                                 Damage{"the checksum of the second IDAT", second + 8 + chunk_length(png, second)},
                                 Damage{"the checksum of the last IDAT", last + 8 + chunk_length(png, last)}}) {
        Bytes bad = png;
        bad[damage.at] ^= 0x01;
        // Also with a sink that stops at the last row, as one that wants no more does.
        for (const bool stop_after_last : {false, true}) {
            RecordingSink sink(kNoise.width, kNoise.height);
            // If the last strip were published, this sink would answer false and the decode would
            // end as a quiet stop with an empty message, hiding the damage. The message and row
            // checks below rule that out.
            sink.stop_after_last = stop_after_last;
            const Decoded d = decode(bad, sink);
            EXPECT_FALSE(d.ok) << damage.what;
            EXPECT_NE(d.message, "") << damage.what;
            EXPECT_LT(sink.rows_published(), kNoise.height) << damage.what;
            expect_published_rows_correct(sink, whole.pixels);
        }
    }
    Bytes bad_header = png;
    // Flips a bit in the third width byte, turning 61 into 317. That is a plausible width, so only
    // the checksum, left as it was, gives the change away.
    bad_header[find_chunk(png, "IHDR") + 8 + 2] ^= 0x01;
    EXPECT_THROW(read_png_header(bad_header.data(), bad_header.size()), ImageFileError);
}

Bytes declaring(std::uint32_t width, std::uint32_t height)
{
    const QString path = make_temp_dir(QStringLiteral("bomb")) + QStringLiteral("/bomb.png");
    EXPECT_TRUE(write_png_declaring(path, width, height));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

TEST(PngRowsSize, BombHeaderIsRefusedBeforeAnyRow)
{
    const Bytes png = declaring(100000, 100000);
    // The file is tiny beside the 10,000,000,000 pixels it declares, so the refusal has to come
    // from the header and not from the amount of data.
    ASSERT_LT(png.size(), 2048u);
    // A try block instead of EXPECT_THROW, because the sizes carried by the exception are checked
    // too.
    try {
        read_png_header(png.data(), png.size());
        ADD_FAILURE() << "no refusal";
    } catch (const ImageTooLarge& e) {
        EXPECT_EQ(e.width, 100000);
        EXPECT_EQ(e.height, 100000);
    }
    // Sized 0 by 0 since a buffer for the declared image would need 30 GB. No strip may be
    // reserved, so the sink's size never matters.
    RecordingSink sink(0, 0);
    const Decoded d = decode(png, sink);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.message.find("limit"), std::string::npos) << d.message;
    EXPECT_TRUE(sink.reserved.empty());
}

TEST(PngRowsSize, LargeImagesWithinTheLimitAreAccepted)
{
    struct Size {
        std::uint32_t width, height;
    };
    // Beyond libpng's default of a million pixels a row, too.
    for (const Size s : {Size{23000, 23000}, Size{100000, 5000}, Size{2000000, 200}}) {
        const Bytes png = declaring(s.width, s.height);
        const PngHeader header = read_png_header(png.data(), png.size());
        EXPECT_EQ(header.width, int(s.width));
        EXPECT_EQ(header.height, int(s.height));
        EXPECT_TRUE(header.direct);
        // Up to the first strip, which the sink declines: nothing refused the size on the way.
        RecordingSink sink(0, int(s.height));
        // Refusing the first strip ends the decode before any row is requested, which is why the
        // sink can have width 0 and hold no pixels. Its height must be the real one, as reserve
        // checks the strip size against it.
        sink.refuse_reserve = 0;
        const Decoded d = decode(png, sink);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.message, "") << s.width;
        ASSERT_EQ(sink.reserved.size(), 1u);
        EXPECT_EQ(sink.reserved[0], std::make_pair(0, 16));
    }
}

TEST(PngRowsSink, StoppingEndsTheDecodeWithoutAnError)
{
    for (const bool interlaced : {false, true}) {
        PngCase c = kNoise;
        c.interlaced = interlaced;
        const Bytes png = make_png(c);
        // Declined at the third reserve, and at the second publish.
        RecordingSink at_reserve(c.width, c.height);
        // Index 2 is the third reserve; by then two strips of 16 are out, which gives the 32 rows
        // expected below.
        at_reserve.refuse_reserve = 2;
        Decoded d = decode(png, at_reserve);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.message, "");
        EXPECT_EQ(at_reserve.reserved.size(), 3u);
        EXPECT_EQ(at_reserve.rows_published(), 32);

        RecordingSink at_publish(c.width, c.height);
        // Index 1 is the second publish. The sink records the rows before it answers, so the
        // refused strip counts and the total is again 32, with no third reserve.
        at_publish.refuse_publish = 1;
        d = decode(png, at_publish);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.message, "");
        EXPECT_EQ(at_publish.reserved.size(), 2u);
        EXPECT_EQ(at_publish.rows_published(), 32);
    }
}

TEST(PngRowsSignature, OnlyThePngSignature)
{
    const Bytes png = make_png(kNoise);
    EXPECT_TRUE(png_signature(png.data(), png.size()));
    // Seven bytes are one short of the signature, so the length has to be checked before the bytes
    // are compared.
    EXPECT_FALSE(png_signature(png.data(), 7));
    const unsigned char jpeg[] = {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F'};
    EXPECT_FALSE(png_signature(jpeg, sizeof jpeg));
    std::string message;
    RecordingSink sink(1, 1);
    // The two entry points report the same bad input differently: decode_png_rows returns false
    // and fills the message, while read_png_header throws.
    EXPECT_FALSE(decode_png_rows(jpeg, sizeof jpeg, sink, message));
    EXPECT_NE(message, "");
    EXPECT_THROW(read_png_header(jpeg, sizeof jpeg), ImageFileError);
}

} // namespace
