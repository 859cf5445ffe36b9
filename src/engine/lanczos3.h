#pragma once

#include <cstddef>
#include <cstdint>

namespace velloria {

// 8-bit RGB pixels, rows `stride` bytes apart.
struct RgbView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

// Where resampled pixels go: row y starts at first_row + y * row_step (a negative step writes
// bottom-up rows, as a BMP holds them); bgr swaps the channel order.
struct PixelTarget {
    std::uint8_t* first_row = nullptr;
    std::ptrdiff_t row_step = 0;
    bool bgr = false;
};

// Resamples the source to scaled_w × scaled_h with a pixel-centred Lanczos3 filter (widened by
// the reduction factor when shrinking) and writes the out_w × out_h window at (crop_x, crop_y)
// of that image to the target. Window pixels outside the scaled image are black. Only the
// window is computed; the scaled image is never held. threads <= 0 picks one per core.
void lanczos3_resample_window(const RgbView& source, std::int64_t scaled_w, std::int64_t scaled_h,
                              std::int64_t crop_x, std::int64_t crop_y, int out_w, int out_h,
                              const PixelTarget& target, int threads = 0);

}  // namespace velloria
