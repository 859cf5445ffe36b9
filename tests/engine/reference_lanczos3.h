#pragma once

// A deliberately plain Lanczos3 resampler to check the engine's against: every output pixel is
// one two-dimensional weighted sum over the source, straight from the definition. Slow; for
// small images only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velloria::test {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // RGB, rows packed

    const std::uint8_t* at(int x, int y) const { return pixels.data() + (std::size_t(y) * width + x) * 3; }
    std::uint8_t* at(int x, int y) { return pixels.data() + (std::size_t(y) * width + x) * 3; }
};

inline double reference_lanczos3_kernel(double t)
{
    if (t <= -3.0 || t >= 3.0)
        return 0.0;
    if (t == 0.0)
        return 1.0;
    const double a = std::numbers::pi * t;
    return 3.0 * std::sin(a) * std::sin(a / 3.0) / (a * a);
}

// The pixel of the source scaled to scaled_w × scaled_h at scaled position (x, y). Pixel i of
// an image covers [i, i + 1); a reduction widens the kernel by the reduction factor; source
// pixels outside the image are left out and the weights renormalised.
inline void reference_lanczos3_pixel(const RgbImage& src, double scaled_w, double scaled_h, double x, double y,
                                     std::uint8_t out[3])
{
    const double fx = src.width / scaled_w;
    const double fy = src.height / scaled_h;
    const double kx = std::max(1.0, fx);
    const double ky = std::max(1.0, fy);
    const double cx = (x + 0.5) * fx; // centre in source coordinates
    const double cy = (y + 0.5) * fy;
    double sum[3] = {0, 0, 0};
    double weight = 0;
    // The kernel is zero beyond three (widened) pixels of the centre.
    const int y0 = std::max(0, int(std::floor(cy - 3 * ky)) - 1);
    const int y1 = std::min(src.height - 1, int(std::ceil(cy + 3 * ky)) + 1);
    const int x0 = std::max(0, int(std::floor(cx - 3 * kx)) - 1);
    const int x1 = std::min(src.width - 1, int(std::ceil(cx + 3 * kx)) + 1);
    for (int sy = y0; sy <= y1; ++sy) {
        const double wy = reference_lanczos3_kernel((sy + 0.5 - cy) / ky);
        if (wy == 0.0)
            continue;
        for (int sx = x0; sx <= x1; ++sx) {
            const double w = wy * reference_lanczos3_kernel((sx + 0.5 - cx) / kx);
            if (w == 0.0)
                continue;
            weight += w;
            for (int c = 0; c < 3; ++c)
                sum[c] += w * src.at(sx, sy)[c];
        }
    }
    for (int c = 0; c < 3; ++c)
        out[c] = std::uint8_t(std::clamp(std::lround(sum[c] / weight), 0L, 255L));
}

// Cover-resize by the rules of the wallpaper: scale by the larger ratio, truncate, crop the
// middle (rounding the offset down), black where the crop leaves the scaled image.
inline RgbImage reference_cover(const RgbImage& src, int tw, int th)
{
    const double scale = std::max(double(tw) / src.width, double(th) / src.height);
    const long long sw = (long long)(src.width * scale);
    const long long sh = (long long)(src.height * scale);
    const long long x1 = (long long)std::floor((sw - tw) / 2.0);
    const long long y1 = (long long)std::floor((sh - th) / 2.0);
    RgbImage out{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 3, 0)};
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            const long long X = x1 + x;
            const long long Y = y1 + y;
            if (X < 0 || Y < 0 || X >= sw || Y >= sh)
                continue;
            reference_lanczos3_pixel(src, double(sw), double(sh), double(X), double(Y), out.at(x, y));
        }
    }
    return out;
}

} // namespace velloria::test
