#pragma once

#include "engine/lanczos3.h"

#include <QString>

#include <memory>

namespace velloria {

// What an image file says about itself before its pixels are read.
struct ImageHeader {
    int width = 0;   // upright, after the EXIF orientation
    int height = 0;
    bool jpeg = false;
    int orientation = 1;  // EXIF orientation, 1 = as stored
};

// An image decoded to 8-bit RGB in memory, possibly at 1/shrink of its size.
class DecodedImage {
public:
    // Throws vips::VError for a missing, unknown or unreadable file.
    static ImageHeader read_header(const QString& path);

    // The largest reduced decode (1, 2, 4 or 8) that is safe when every use of the pixels reduces
    // the image by at least min_reduction on both axes.
    static int load_shrink(const ImageHeader& header, double min_reduction);

    // Decodes the whole image, at 1/shrink where allowed: a JPEG always (it is cheaper), other
    // formats only when the full image would be very large. A truncated or corrupt file throws
    // vips::VError.
    static DecodedImage decode(const QString& path, const ImageHeader& header, int shrink = 1);

    int width() const { return width_; }
    int height() const { return height_; }
    int shrink() const { return shrink_; }
    RgbView view() const { return {pixels_.get(), width_, height_, std::ptrdiff_t(width_) * 3}; }

private:
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> pixels_;
    int width_ = 0;
    int height_ = 0;
    int shrink_ = 1;
};

// Starts libvips once per process; throws when it cannot start.
void ensure_vips_started();

}  // namespace velloria
