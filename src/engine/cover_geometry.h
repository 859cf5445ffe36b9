#pragma once

#include <cstdint>

namespace velloria {

// How a source fills a target "cover"-style: the source is scaled by the larger of the two
// ratios to scaled_w × scaled_h (each truncated toward zero), and the target shows the window
// of target_w × target_h at (crop_x, crop_y) of it. Parts of the window outside the scaled
// image are black.
struct CoverGeometry {
    int target_w = 0;
    int target_h = 0;
    std::int64_t scaled_w = 0;
    std::int64_t scaled_h = 0;
    std::int64_t crop_x = 0;
    std::int64_t crop_y = 0;

    // Source pixels per scaled pixel, per axis.
    double factor_x(int source_w) const { return double(source_w) / double(scaled_w); }
    double factor_y(int source_h) const { return double(source_h) / double(scaled_h); }
};

CoverGeometry cover_geometry(int source_w, int source_h, int target_w, int target_h);

} // namespace velloria
