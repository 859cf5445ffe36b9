#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velloria {

// One monitor's rectangle in virtual-screen pixels.
struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One bitmap over the whole virtual desktop: every monitor filled "cover"-style with the same
// image, black where no monitor lies, as a bottom-up 24-bit BMP. It is made in bands of rows
// while the image is still being decoded, and written band by band; a monitor size seen before
// in a band copies those pixels instead of resampling them again.
class StitchedCanvas {
public:
    struct Options {
        // Allow decoding a JPEG at a reduced scale where every monitor shrinks it enough.
        bool shrink_on_load = true;
        int threads = 0; // 0: one per CPU this process may run on
    };

    struct Summary {
        int width = 0;
        int height = 0;
        int load_shrink = 1;      // the reduced JPEG scale used for the decode (1 = full size)
        int source_rows_held = 0; // decoded rows held in memory at once (at most the height)
    };

    // Writes the bitmap to a new file at bmp_path (replacing what is there) and answers what it
    // made. Throws on an unreadable image (ImageFileError), on an empty or
    // oversized layout and on a failed write; the file is then removed.
    static Summary write_bmp(const QString& image_path, const std::vector<MonitorArea>& monitors,
                             const QString& bmp_path);
    static Summary write_bmp(const QString& image_path, const std::vector<MonitorArea>& monitors,
                             const QString& bmp_path, const Options& options);

    // The same bitmap in memory. Throws as write_bmp does.
    static StitchedCanvas compose(const QString& image_path, const std::vector<MonitorArea>& monitors);
    static StitchedCanvas compose(const QString& image_path, const std::vector<MonitorArea>& monitors,
                                  const Options& options);

    int width() const { return summary_.width; }
    int height() const { return summary_.height; }
    int load_shrink() const { return summary_.load_shrink; }
    const Summary& summary() const { return summary_; }

    const std::uint8_t* bmp_data() const { return bytes_.data(); }
    std::size_t bmp_size() const { return bytes_.size(); }

    // Canvas pixel (x, y) as red, green, blue.
    std::array<std::uint8_t, 3> pixel(int x, int y) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t stride_ = 0;
    Summary summary_;
};

} // namespace velloria
