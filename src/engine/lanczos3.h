#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velloria {

// 8-bit RGB pixels, rows `stride` bytes apart. With ring > 0 only `ring` rows are held and
// row y sits in slot y % ring.
struct RgbView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    int ring = 0;

    const std::uint8_t* row(int y) const { return data + std::ptrdiff_t(ring > 0 ? y % ring : y) * stride; }
};

// Where resampled pixels go: row y starts at first_row + y * row_step (a negative step writes
// bottom-up rows, as a BMP holds them); bgr swaps the channel order.
struct PixelTarget {
    std::uint8_t* first_row = nullptr;
    std::ptrdiff_t row_step = 0;
    bool bgr = false;
};

// One window of a Lanczos3-resampled image (see lanczos3_resample_window), computed a range of
// rows at a time, so that callers can run rows as their source rows become available.
class Lanczos3Window {
public:
    struct Plan;
    // Per-thread buffers; one per thread that runs rows.
    struct Scratch;
    struct ScratchDeleter {
        void operator()(Scratch* s) const;
    };
    using ScratchPtr = std::unique_ptr<Scratch, ScratchDeleter>;

    Lanczos3Window(int source_w, int source_h, std::int64_t scaled_w, std::int64_t scaled_h, std::int64_t crop_x,
                   std::int64_t crop_y, int out_w, int out_h);
    ~Lanczos3Window();
    Lanczos3Window(Lanczos3Window&&) noexcept;
    Lanczos3Window& operator=(Lanczos3Window&&) noexcept;

    int width() const;
    int height() const;
    // How many source rows, from the top, window rows [0, row_end) read.
    int source_rows_for(int row_end) const;
    // The first source row that window rows [row_begin, row_end) read; INT_MAX when none.
    int first_source_row(int row_begin, int row_end) const;
    ScratchPtr make_scratch() const;
    // Window rows [row_begin, row_end) to the target, whose first_row is window row row_begin.
    void run(const RgbView& source, int row_begin, int row_end, const PixelTarget& target, Scratch& scratch) const;

private:
    std::unique_ptr<Plan> plan_;
};

// Resamples the source to scaled_w × scaled_h with a pixel-centred Lanczos3 filter (widened by
// the reduction factor when shrinking) and writes the out_w × out_h window at (crop_x, crop_y)
// of that image to the target. Window pixels outside the scaled image are black. Only the
// window is computed; the scaled image is never held. threads <= 0 picks one per core.
void lanczos3_resample_window(const RgbView& source, std::int64_t scaled_w, std::int64_t scaled_h, std::int64_t crop_x,
                              std::int64_t crop_y, int out_w, int out_h, const PixelTarget& target, int threads = 0);

namespace lanczos3_testing {
// Runs the resampler's code for processors without AVX2 and FMA even where they are present, so
// that tests cover both forms.
void set_portable_only(bool on);
// Replaces the question put to the processor (does it run x86-64-v3 code: AVX2, FMA), which is
// otherwise asked once, before the first rows; nullptr puts the real question back.
void set_cpu_query(bool (*query)());
// Whether rows now run in the AVX2 and FMA form.
bool wide_form_chosen();
} // namespace lanczos3_testing

} // namespace velloria
