/*
 * Makes RGB test images, saves them through QImage and reads a BMP back into the same RgbImage
 * layout, so that a test can compare a written bitmap with a reference by region_mad(). RgbImage
 * rows follow each other without padding, while QImage and BMP rows are padded, which is why both
 * conversions go row by row.
 */
#pragma once

// Small images for the wallpaper tests, and a reader for the bitmaps the engine writes.

#include "engine/reference_lanczos3.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace velloria::test {

enum class Pattern { Noise, Smooth };

inline RgbImage make_pattern(int w, int h, Pattern pattern, unsigned seed = 7)
{
    RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            if (pattern == Pattern::Noise) {
                for (int c = 0; c < 3; ++c)
                    p[c] = std::uint8_t(rng() & 0xff);
            } else {
                // The waves stay within 28 to 228, so the cast cannot wrap.
                p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.21));
                p[1] = std::uint8_t(128 + 100 * std::cos(y * 0.17 + x * 0.05));
                // A ramp from 0 to 255: for w = 64, x = 32 gives 8160 / 63 = 129. The max() keeps
                // a width of one from dividing by zero.
                p[2] = std::uint8_t((x * 255) / std::max(1, w - 1));
            }
        }
    }
    return img;
}

inline QImage to_qimage(const RgbImage& img)
{
    QImage q(img.width, img.height, QImage::Format_RGB888);
    for (int y = 0; y < img.height; ++y)
        std::memcpy(q.scanLine(y), img.at(0, y), std::size_t(img.width) * 3);
    return q;
}

// "PNG" keeps every pixel; "JPG" at the given quality.
inline bool save_image(const RgbImage& img, const QString& path, const char* format = "PNG", int quality = -1)
{
    return to_qimage(img).save(path, format, quality);
}

struct Bitmap {
    int width = 0;
    int height = 0;
    int bits = 0;
    int info_size = 0;
    int compression = -1;
    bool bottom_up = false;
    std::uint32_t file_size = 0;
    RgbImage pixels; // top row first
};

// Reads an uncompressed 24-bit BMP by hand, so the test does not trust any writer's reader.
inline std::optional<Bitmap> read_bitmap(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray d = f.readAll();
    // 54 bytes are the 14-byte file header and a 40-byte info header, so the header reads below,
    // up to offset 33, stay in range.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return std::nullopt;
    auto u32 = [&](int at) {
        return std::uint32_t(std::uint8_t(d[at])) | std::uint32_t(std::uint8_t(d[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(d[at + 2])) << 16 | std::uint32_t(std::uint8_t(d[at + 3])) << 24;
    };
    auto u16 = [&](int at) { return int(std::uint8_t(d[at])) | int(std::uint8_t(d[at + 1])) << 8; };
    Bitmap b;
    b.file_size = u32(2);
    const std::uint32_t offset = u32(10);
    b.info_size = int(u32(14));
    b.width = int(u32(18));
    const int raw_height = int(std::int32_t(u32(22)));
    // A positive height means that the bottom row comes first in the file.
    b.bottom_up = raw_height > 0;
    b.height = std::abs(raw_height);
    b.bits = u16(28);
    b.compression = int(u32(30));
    // Other formats still return their header fields, with empty pixels, so callers must check
    // bits before they use pixels.
    if (b.bits != 24 || b.width <= 0 || b.height <= 0)
        return b;
    // BMP rows are padded to a multiple of four bytes: a width of 5 has 15 bytes and takes 16.
    const std::size_t stride = (std::size_t(b.width) * 3 + 3) & ~std::size_t(3);
    if (std::size_t(d.size()) < offset + stride * std::size_t(b.height))
        return std::nullopt;
    b.pixels = RgbImage{b.width, b.height, std::vector<std::uint8_t>(std::size_t(b.width) * b.height * 3)};
    for (int y = 0; y < b.height; ++y) {
        const int file_row = b.bottom_up ? b.height - 1 - y : y;
        const char* row = d.constData() + offset + stride * std::size_t(file_row);
        for (int x = 0; x < b.width; ++x) {
            std::uint8_t* p = b.pixels.at(x, y);
            // BMP stores blue first, RgbImage red first.
            p[0] = std::uint8_t(row[x * 3 + 2]);
            p[1] = std::uint8_t(row[x * 3 + 1]);
            p[2] = std::uint8_t(row[x * 3 + 0]);
        }
    }
    return b;
}

// Mean absolute difference per channel over a region of `a` at (ax, ay) against all of `b`.
inline double region_mad(const RgbImage& a, int ax, int ay, const RgbImage& b)
{
    // The region must lie inside `a`, and `b` must have pixels. Equal images give 0; a single
    // pixel off by 3 in one channel gives 3 / 3 = 1.
    double sum = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.at(ax + x, ay + y)[c]) - int(b.at(x, y)[c]));
    return sum / (3.0 * b.width * b.height);
}

} // namespace velloria::test
