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
// image, black where no monitor lies. It is held as the bytes of a 24-bit BMP file, so saving
// it is a single write.
class StitchedCanvas {
public:
    struct Options {
        // Allow decoding a JPEG at a reduced scale where every monitor shrinks it enough.
        bool shrink_on_load = true;
        int threads = 0;
    };

    // Throws on an unreadable image (vips::VError) and on an empty or oversized layout.
    static StitchedCanvas compose(const QString& image_path, const std::vector<MonitorArea>& monitors);
    static StitchedCanvas compose(const QString& image_path, const std::vector<MonitorArea>& monitors,
                                  const Options& options);

    int width() const { return width_; }
    int height() const { return height_; }
    // The reduced JPEG scale used for the decode (1 = full size).
    int load_shrink() const { return load_shrink_; }

    const std::uint8_t* bmp_data() const { return bytes_.get(); }
    std::size_t bmp_size() const { return size_; }

    // Canvas pixel (x, y) as red, green, blue.
    std::array<std::uint8_t, 3> pixel(int x, int y) const;

    // Replaces the file only once the whole bitmap is written; throws on failure.
    void save_bmp(const QString& path) const;

private:
    struct Free {
        Free() noexcept : size(0), mapped(false) {}
        Free(std::size_t s, bool m) noexcept : size(s), mapped(m) {}
        void operator()(std::uint8_t* p) const;
        std::size_t size;
        bool mapped;
    };
    static std::unique_ptr<std::uint8_t, Free> allocate_zeroed(std::size_t size);

    std::uint8_t* row(int y) const;

    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_ = 0;
    std::size_t stride_ = 0;
    int width_ = 0;
    int height_ = 0;
    int load_shrink_ = 1;
};

}  // namespace velloria
