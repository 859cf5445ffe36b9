#pragma once

#include "engine/lanczos3.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velloria {

// Above this many pixels an image is refused from its header alone. 2^29 (about 23170 × 23170)
// admits the largest stitched panoramas and a 20000 × 20000 image, while a decompression bomb
// (a small PNG declaring 100000 × 100000) would otherwise cost the GUI thread a minute and a
// gigabyte before it is rejected.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 29;

// A file that is no image this program can read, damaged or truncated: the user's file, not a
// fault of the program.
class ImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An image whose header declares more than kMaxImagePixels.
class ImageTooLarge : public ImageFileError {
public:
    ImageTooLarge(std::int64_t width, std::int64_t height);
    std::int64_t width;
    std::int64_t height;
};

// Throws ImageTooLarge when width × height is beyond the limit (or not positive).
void check_image_size(std::int64_t width, std::int64_t height);

// What an image file says about itself before its pixels are read.
struct ImageHeader {
    int width = 0; // upright, after the EXIF orientation
    int height = 0;
    bool jpeg = false;
    int orientation = 1; // EXIF orientation, 1 = as stored
    // Decodable by libjpeg, through the colour step (a YCbCr, RGB or grey JPEG, or a CMYK one
    // with its colour profile, upright as stored); the image library is not needed, nor started,
    // for it.
    bool direct_jpeg = false;
    // Decodable by libpng straight to the same pixels the image library gives (a PNG without
    // an EXIF block); the image library is not needed for it either.
    bool direct_png = false;
};

// An image decoded to 8-bit RGB in memory, possibly at 1/shrink of its size. The decode runs
// top row first on the thread that calls decode(), while readers on other threads work on the
// rows already there. With a ring, only that many rows are held: the decoder reuses a row's
// slot once no reader claims it any more, and waits while they do.
class DecodedImage {
public:
    // Throws ImageFileError for a missing, unknown or unreadable file, and
    // ImageTooLarge for one beyond the size limit.
    static ImageHeader read_header(const QString& path);

    // The largest reduced decode (1, 2, 4 or 8) that is safe when every use of the pixels reduces
    // the image by at least min_reduction on both axes.
    static int load_shrink(const ImageHeader& header, double min_reduction);

    // Opens the image for a decode of the whole image, at 1/shrink where allowed: a JPEG always
    // (it is cheaper), other formats only when the full image would be very large. The size is
    // known at once; the pixels are there once decode() has published them.
    static std::unique_ptr<DecodedImage> open(const QString& path, const ImageHeader& header, int shrink = 1);
    // Makes room for the pixels, before decode(): every row, or with ring_rows > 0 (and fewer
    // than the height) only that many, the readers then claiming what they still need.
    void allocate(int ring_rows = 0, int readers = 1);

    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int shrink() const { return shrink_; }
    int ring_rows() const { return ring_; }
    RgbView view() const { return {pixels_.get(), width_, height_, std::ptrdiff_t(width_) * 3, ring_}; }

    // Decodes rows [0, rows) at least (every row by default), publishing them as they arrive;
    // throws on a truncated or corrupt file. Returns early, without an error, once stop() was
    // called. Readers waiting for rows that will not come are released either way.
    void decode(int rows = std::numeric_limits<int>::max());
    // Blocks until rows [0, rows) are decoded; false when the decode failed or was stopped.
    bool wait_rows(int rows) const;
    // Makes the decode stop at its next strip and releases every reader.
    void stop();
    // With a ring: reader `reader` (below `readers` of open()) still reads rows from `low` on,
    // and no reader will ever read below `pending_low` once its present claim ends. INT_MAX
    // claims nothing.
    void claim_rows(int reader, int low, int pending_low);

private:
    DecodedImage() = default;
    std::uint8_t* row(int y)
    {
        return pixels_.get() + std::size_t(ring_ > 0 ? y % ring_ : y) * std::size_t(width_) * 3;
    }
    // Called by the decoder before it writes rows [first, first + count): waits until no claim
    // covers their slots; false once stopped.
    bool reserve(int first, int count);
    // Called by the decoder: rows [0, rows) are ready; false once stopped.
    bool publish(int rows);
    void fail();
    // Wakes every waiting reader and the decoder; called with the mutex held.
    void release_everyone();

    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> pixels_;
    int width_ = 0;
    int height_ = 0;
    int shrink_ = 1;
    bool png_ = false; // decoded by libpng rather than libjpeg, when there is no pipeline

    QString path_;
    // The image library's pipeline when libjpeg is not used directly (see image_library.h).
    std::shared_ptr<void> pipeline_;

    mutable std::mutex mutex_;
    struct RowWaiter {
        int rows; // ready once rows [0, rows) are
        std::condition_variable ready;
    };
    mutable std::vector<RowWaiter*> waits_;      // readers waiting, each woken on its own
    mutable std::condition_variable slots_free_; // the decoder, for ring slots
    int ready_ = 0;
    int ring_ = 0;
    std::vector<int> claims_;
    int pending_low_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
};

} // namespace velloria
