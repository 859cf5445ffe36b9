/*
 * Scales a source by one shared ratio until it covers the target, then centres the target window
 * on the result.
 */
#include "engine/cover_geometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velloria {

namespace {

std::int64_t floor_half(std::int64_t v)
{
    // Rounds toward negative infinity: -1 gives -1, where plain division would give 0.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

} // namespace

CoverGeometry cover_geometry(int source_w, int source_h, int target_w, int target_h)
{
    if (source_w <= 0 || source_h <= 0 || target_w <= 0 || target_h <= 0)
        throw std::invalid_argument("cover resize needs positive sizes");
    CoverGeometry g;
    g.target_w = target_w;
    g.target_h = target_h;
    // The double products decide the truncation: 349 × (1920 / 349) is just below 1920.
    const double scale = std::max(double(target_w) / double(source_w), double(target_h) / double(source_h));
    // Truncation can turn a product just below 1 into 0, which factor_x would divide by.
    g.scaled_w = std::max<std::int64_t>(1, std::int64_t(double(source_w) * scale));
    g.scaled_h = std::max<std::int64_t>(1, std::int64_t(double(source_h) * scale));
    // Negative when truncation leaves the scaled width short: 1919 - 1920 gives -1.
    g.crop_x = floor_half(g.scaled_w - target_w);
    g.crop_y = floor_half(g.scaled_h - target_h);
    return g;
}

} // namespace velloria
