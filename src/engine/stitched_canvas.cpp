#include "engine/stitched_canvas.h"

#include "engine/cover_geometry.h"
#include "engine/decoded_image.h"
#include "engine/lanczos3.h"
#include "engine/row_workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velloria {

namespace {

constexpr std::size_t kBmpHeaderSize = 54;
// Bands and writes of at most this size: large enough to cost few calls, small enough that the
// kernel never has to find room for one huge write at once.
constexpr std::size_t kChunk = std::size_t(1) << 20;
// And of at most this many rows: every band in flight holds the source rows under it, which are
// several times its own rows where the image shrinks a lot (about 590 decoded rows for a band of
// 182 when a 6000 x 4000 photo fills one 1080p monitor), and the last band is painted after the
// decode ends. Short bands keep both small.
constexpr int kMaxBandRows = 32;
// Rows the decoder writes at once beyond what the bands in flight read.
constexpr int kDecodeSlack = 64;
// The decoder and the painters together, at most (measured best from 2 to 15 CPUs, for one
// 1080p monitor as for three 4K ones).
constexpr int kMaxWorkers = 4;

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// BITMAPFILEHEADER and BITMAPINFOHEADER of a bottom-up, uncompressed 24-bit bitmap.
void write_bmp_header(std::uint8_t* p, int width, int height, std::size_t stride, std::size_t file_size)
{
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, std::uint32_t(file_size));
    put32(p + 6, 0);
    put32(p + 10, std::uint32_t(kBmpHeaderSize));
    put32(p + 14, 40);
    put32(p + 18, std::uint32_t(width));
    put32(p + 22, std::uint32_t(height));
    put16(p + 26, 1);
    put16(p + 28, 24);
    put32(p + 30, 0);
    put32(p + 34, std::uint32_t(stride * std::size_t(height)));
    put32(p + 38, 2835); // 72 DPI
    put32(p + 42, 2835);
    put32(p + 46, 0);
    put32(p + 50, 0);
}

bool overlap(const MonitorArea& a, const MonitorArea& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool same_rect(const MonitorArea& a, const MonitorArea& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The canvas: monitors moved so that the virtual box starts at (0, 0).
struct Layout {
    std::vector<MonitorArea> monitors;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::size_t file_size = 0;
};

Layout make_layout(const std::vector<MonitorArea>& all)
{
    Layout layout;
    for (const MonitorArea& m : all) {
        if (m.width > 0 && m.height > 0)
            layout.monitors.push_back(m);
    }
    if (layout.monitors.empty())
        throw std::invalid_argument("no monitor with a positive size");
    std::int64_t min_x = std::numeric_limits<std::int64_t>::max();
    std::int64_t min_y = min_x;
    std::int64_t max_x = std::numeric_limits<std::int64_t>::min();
    std::int64_t max_y = max_x;
    for (const MonitorArea& m : layout.monitors) {
        min_x = std::min<std::int64_t>(min_x, m.x);
        min_y = std::min<std::int64_t>(min_y, m.y);
        max_x = std::max<std::int64_t>(max_x, std::int64_t(m.x) + m.width);
        max_y = std::max<std::int64_t>(max_y, std::int64_t(m.y) + m.height);
    }
    const std::int64_t w = max_x - min_x;
    const std::int64_t h = max_y - min_y;
    const std::uint64_t stride = (std::uint64_t(w) * 3 + 3) & ~std::uint64_t(3);
    const std::uint64_t file_size = kBmpHeaderSize + stride * std::uint64_t(h);
    if (w > std::numeric_limits<std::int32_t>::max() || h > std::numeric_limits<std::int32_t>::max() ||
        file_size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("the desktop is too large for one bitmap");
    for (MonitorArea& m : layout.monitors) {
        m.x = int(m.x - min_x);
        m.y = int(m.y - min_y);
    }
    layout.width = int(w);
    layout.height = int(h);
    layout.stride = std::size_t(stride);
    layout.file_size = std::size_t(file_size);
    return layout;
}

// Where painted bands of canvas rows go.
class BandSink {
public:
    virtual ~BandSink() = default;
    // Memory for canvas rows [top, top + rows), bottom-up as in the file: row top + rows - 1 first.
    virtual std::uint8_t* band(int worker, int top, int rows) = 0;
    // The band is painted; may throw.
    virtual void done(int worker, int top, int rows) = 0;
};

class MemorySink : public BandSink {
public:
    MemorySink(std::vector<std::uint8_t>& bytes, const Layout& layout) : bytes_(bytes), layout_(layout) {}
    std::uint8_t* band(int, int top, int rows) override
    {
        return bytes_.data() + kBmpHeaderSize + std::size_t(layout_.height - top - rows) * layout_.stride;
    }
    void done(int, int, int) override {}

private:
    std::vector<std::uint8_t>& bytes_;
    const Layout& layout_;
};

// Each worker paints into a band buffer of its own, written to its place in the file at once,
// so the file fills while the rest is still being computed.
class FileSink : public BandSink {
public:
    FileSink(const QString& path, const Layout& layout, int workers, int band_rows)
        : file_(path), layout_(layout), buffers_(std::size_t(workers))
    {
        for (auto& buffer : buffers_)
            buffer.resize(std::size_t(band_rows) * layout.stride);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            fail();
        std::uint8_t header[kBmpHeaderSize];
        write_bmp_header(header, layout.width, layout.height, layout.stride, layout.file_size);
        write_at(0, header, sizeof header);
    }

    std::uint8_t* band(int worker, int, int) override { return buffers_[std::size_t(worker)].data(); }

    void done(int worker, int top, int rows) override
    {
        write_at(kBmpHeaderSize + std::size_t(layout_.height - top - rows) * layout_.stride,
                 buffers_[std::size_t(worker)].data(), std::size_t(rows) * layout_.stride);
    }

    void close()
    {
        file_.close();
        if (file_.error() != QFileDevice::NoError || QFileInfo(file_.fileName()).size() != qint64(layout_.file_size))
            fail();
    }

    void remove()
    {
        file_.close();
        file_.remove();
    }

private:
    [[noreturn]] void fail() const
    {
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()).toStdString());
    }

    void write_at(std::size_t offset, const std::uint8_t* data, std::size_t size)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!file_.seek(qint64(offset)))
            fail();
        while (size > 0) {
            const qint64 n = file_.write(reinterpret_cast<const char*>(data), qint64(std::min(size, kChunk)));
            if (n <= 0)
                fail();
            data += n;
            size -= std::size_t(n);
        }
    }

    QFile file_;
    const Layout& layout_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::mutex mutex_;
};

// One composition: the decode runs on the calling thread while the other workers paint bands
// as soon as the source rows under them have arrived; the calling thread joins them after the
// decode. So the workers never outnumber the CPUs, and none of them spins.
class Composer {
public:
    Composer(const QString& image_path, const std::vector<MonitorArea>& monitors,
             const StitchedCanvas::Options& options)
        : layout_(make_layout(monitors))
    {
        const ImageHeader header = DecodedImage::read_header(image_path);
        std::map<std::pair<int, int>, CoverGeometry> geometry;
        double min_reduction = std::numeric_limits<double>::infinity();
        for (const MonitorArea& m : layout_.monitors) {
            const auto key = std::make_pair(m.width, m.height);
            if (geometry.count(key))
                continue;
            const CoverGeometry g = cover_geometry(header.width, header.height, m.width, m.height);
            geometry.emplace(key, g);
            min_reduction = std::min({min_reduction, g.factor_x(header.width), g.factor_y(header.height)});
        }
        const int shrink = options.shrink_on_load ? DecodedImage::load_shrink(header, min_reduction) : 1;
        image_ = DecodedImage::open(image_path, header, shrink);
        if (image_->width() * image_->shrink() != header.width ||
            image_->height() * image_->shrink() != header.height) {
            // The decoder disagreed with the header (a turned image): trust the pixels.
            if (image_->shrink() != 1)
                throw std::runtime_error("the reduced decode does not match the image size");
            for (auto& [key, g] : geometry)
                g = cover_geometry(image_->width(), image_->height(), key.first, key.second);
        }
        std::map<std::pair<int, int>, int> size_index;
        for (const auto& [key, g] : geometry) {
            size_index.emplace(key, int(windows_.size()));
            windows_.emplace_back(image_->width(), image_->height(), g.scaled_w, g.scaled_h, g.crop_x, g.crop_y,
                                  key.first, key.second);
            rows_needed_ = std::max(rows_needed_, windows_.back().source_rows_for(key.second));
        }
        for (const MonitorArea& m : layout_.monitors)
            size_of_.push_back(size_index.at({m.width, m.height}));

        // One decoder feeds the painters: past a few of them they only wait for it, while the
        // rows held for the bands in flight grow to the whole image (and its page faults).
        const int cpus = options.threads > 0 ? options.threads : std::min(usable_cpu_count(), kMaxWorkers);
        band_rows_ = int(std::clamp<std::size_t>(kChunk / layout_.stride, 8, kMaxBandRows));
        bands_ = (layout_.height + band_rows_ - 1) / band_rows_;
        workers_ = std::clamp(cpus, 1, bands_);

        // The source rows each band reads. Bands are taken in order, so while one band is painted
        // at most workers - 1 later ones are too: the rows between the first of the one and the
        // last of the others are all that must be held at once.
        const int limit = std::numeric_limits<int>::max();
        for (int b = 0; b < bands_; ++b) {
            const int top = b * band_rows_;
            const int bottom = std::min(layout_.height, top + band_rows_);
            int lo = limit, hi = 0;
            for (std::size_t i = 0; i < layout_.monitors.size(); ++i) {
                const MonitorArea& m = layout_.monitors[i];
                const int t0 = std::max(top, m.y) - m.y;
                const int t1 = std::min(bottom, m.y + m.height) - m.y;
                if (t0 >= t1)
                    continue;
                const Lanczos3Window& w = windows_[std::size_t(size_of_[i])];
                lo = std::min(lo, w.first_source_row(t0, t1));
                hi = std::max(hi, w.source_rows_for(t1));
            }
            band_low_.push_back(lo);
            band_high_.push_back(hi);
        }
        // A band further down can read rows above an earlier one (monitors of different sizes at
        // different heights): what any band not yet finished reads must be held.
        pending_low_.assign(std::size_t(bands_) + 1, limit);
        for (int b = bands_ - 1; b >= 0; --b)
            pending_low_[std::size_t(b)] = std::min(pending_low_[std::size_t(b) + 1], band_low_[std::size_t(b)]);
        int ring = 0;
        for (int b = 0; b < bands_; ++b) {
            if (pending_low_[std::size_t(b)] == limit)
                continue;
            int hi = 0;
            for (int k = b; k < std::min(bands_, b + workers_); ++k)
                hi = std::max(hi, band_high_[std::size_t(k)]);
            ring = std::max(ring, hi - pending_low_[std::size_t(b)]);
        }
        // Room for the decoder's strip on top; a ring that would hold most of the image is not one.
        ring += kDecodeSlack;
        // The calling thread only paints after the decode, so a ring needs other workers.
        image_->allocate(workers_ > 1 && ring < image_->height() * 3 / 4 ? ring : 0, workers_);
    }

    const Layout& layout() const { return layout_; }
    int workers() const { return workers_; }
    int band_rows() const { return band_rows_; }

    StitchedCanvas::Summary run(BandSink& sink)
    {
        scratch_.resize(std::size_t(workers_));
        for (auto& per_worker : scratch_) {
            for (const Lanczos3Window& w : windows_)
                per_worker.push_back(w.make_scratch());
        }
        std::vector<std::thread> helpers;
        try {
            for (int i = 1; i < workers_; ++i)
                helpers.emplace_back([this, &sink, i] { paint_bands(sink, i); });
        } catch (const std::system_error&) {
        }
        if (helpers.empty() && image_->ring_rows() > 0)
            image_->allocate();
        try {
            image_->decode(rows_needed_);
        } catch (...) {
            record_failure();
        }
        paint_bands(sink, 0);
        for (std::thread& t : helpers)
            t.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return {layout_.width, layout_.height, image_->shrink(),
                image_->ring_rows() > 0 ? image_->ring_rows() : image_->height()};
    }

private:
    void record_failure()
    {
        {
            const std::lock_guard<std::mutex> lock(failure_mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
        stopped_.store(true);
        image_->stop();
    }

    // The next band for this worker, with the source rows it reads claimed in the same step, so
    // the decoder never reuses a row between the two. -1 when none is left.
    int take_band(int worker)
    {
        const std::lock_guard<std::mutex> lock(band_mutex_);
        const int limit = std::numeric_limits<int>::max();
        const int band = next_band_ < bands_ && !stopped_.load() ? next_band_++ : -1;
        const int low = band >= 0 ? band_low_[std::size_t(band)] : limit;
        image_->claim_rows(worker, low, pending_low_[std::size_t(next_band_)]);
        return band;
    }

    void paint_bands(BandSink& sink, int worker)
    {
        for (int band = take_band(worker); band >= 0; band = take_band(worker)) {
            try {
                const int top = band * band_rows_;
                const int rows = std::min(band_rows_, layout_.height - top);
                std::uint8_t* buffer = sink.band(worker, top, rows);
                if (!paint(worker, top, rows, buffer))
                    return;
                sink.done(worker, top, rows);
            } catch (...) {
                record_failure();
                return;
            }
        }
    }

    // Black where no monitor lies, and the row padding.
    void clear_gaps(int top, int rows, std::uint8_t* buffer) const
    {
        std::vector<std::pair<int, int>> spans;
        for (int r = top; r < top + rows; ++r) {
            std::uint8_t* row = buffer + std::size_t(top + rows - 1 - r) * layout_.stride;
            spans.clear();
            for (const MonitorArea& m : layout_.monitors) {
                if (r >= m.y && r < m.y + m.height)
                    spans.emplace_back(m.x, m.x + m.width);
            }
            std::sort(spans.begin(), spans.end());
            int x = 0;
            for (const auto& [begin, end] : spans) {
                if (begin > x)
                    std::memset(row + std::size_t(x) * 3, 0, std::size_t(begin - x) * 3);
                x = std::max(x, end);
            }
            std::memset(row + std::size_t(x) * 3, 0, layout_.stride - std::size_t(x) * 3);
        }
    }

    // Monitors are painted in order, so a later one wins where two overlap. A monitor of a size
    // already painted in this band copies those pixels, unless a later monitor has painted over
    // them since.
    bool paint(int worker, int top, int rows, std::uint8_t* buffer)
    {
        clear_gaps(top, rows, buffer);
        const auto row_at = [&](int canvas_row, int x) {
            return buffer + std::size_t(top + rows - 1 - canvas_row) * layout_.stride + std::size_t(x) * 3;
        };
        struct Painted {
            int monitor = -1;
            int first = 0; // monitor rows [first, last) painted in this band
            int last = 0;
        };
        std::vector<Painted> painted(windows_.size());
        const RgbView source = image_->view();
        for (std::size_t i = 0; i < layout_.monitors.size(); ++i) {
            const MonitorArea& m = layout_.monitors[i];
            const int r0 = std::max(top, m.y);
            const int r1 = std::min(top + rows, m.y + m.height);
            if (r0 >= r1)
                continue;
            const int t0 = r0 - m.y;
            const int t1 = r1 - m.y;
            const int s = size_of_[i];
            const Painted& p = painted[std::size_t(s)];
            const MonitorArea* from = p.monitor >= 0 ? &layout_.monitors[std::size_t(p.monitor)] : nullptr;
            if (from && p.first <= t0 && p.last >= t1 && (same_rect(*from, m) || !overlap(*from, m))) {
                if (!same_rect(*from, m)) {
                    for (int t = t0; t < t1; ++t)
                        std::memcpy(row_at(m.y + t, m.x), row_at(from->y + t, from->x), std::size_t(m.width) * 3);
                }
            } else {
                const Lanczos3Window& window = windows_[std::size_t(s)];
                if (!image_->wait_rows(window.source_rows_for(t1)))
                    return false;
                const PixelTarget target{row_at(r0, m.x), -std::ptrdiff_t(layout_.stride), true};
                window.run(source, t0, t1, target, *scratch_[std::size_t(worker)][std::size_t(s)]);
                painted[std::size_t(s)] = {int(i), t0, t1};
            }
            for (std::size_t k = 0; k < painted.size(); ++k) {
                Painted& other = painted[k];
                if (other.monitor >= 0 && other.monitor != int(i)) {
                    const MonitorArea& o = layout_.monitors[std::size_t(other.monitor)];
                    if (overlap(o, m) && !same_rect(o, m))
                        other.monitor = -1;
                }
            }
        }
        return true;
    }

    Layout layout_;
    std::unique_ptr<DecodedImage> image_;
    std::vector<Lanczos3Window> windows_;
    std::vector<int> size_of_; // monitor -> window
    int rows_needed_ = 0;
    int band_rows_ = 1;
    int bands_ = 1;
    int workers_ = 1;
    std::vector<std::vector<Lanczos3Window::ScratchPtr>> scratch_;
    std::vector<int> band_low_;    // first source row a band reads (INT_MAX: none)
    std::vector<int> band_high_;   // source rows [0, high) cover what it reads
    std::vector<int> pending_low_; // first source row read by band b or any after it
    std::mutex band_mutex_;
    int next_band_ = 0;
    std::atomic<bool> stopped_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

} // namespace

std::array<std::uint8_t, 3> StitchedCanvas::pixel(int x, int y) const
{
    const std::uint8_t* p =
        bytes_.data() + kBmpHeaderSize + std::size_t(summary_.height - 1 - y) * stride_ + std::size_t(x) * 3;
    return {p[2], p[1], p[0]};
}

StitchedCanvas StitchedCanvas::compose(const QString& image_path, const std::vector<MonitorArea>& monitors)
{
    return compose(image_path, monitors, Options{});
}

StitchedCanvas::Summary StitchedCanvas::write_bmp(const QString& image_path, const std::vector<MonitorArea>& monitors,
                                                  const QString& bmp_path)
{
    return write_bmp(image_path, monitors, bmp_path, Options{});
}

StitchedCanvas StitchedCanvas::compose(const QString& image_path, const std::vector<MonitorArea>& monitors,
                                       const Options& options)
{
    Composer composer(image_path, monitors, options);
    const Layout& layout = composer.layout();
    StitchedCanvas canvas;
    canvas.bytes_.assign(layout.file_size, 0);
    canvas.stride_ = layout.stride;
    write_bmp_header(canvas.bytes_.data(), layout.width, layout.height, layout.stride, layout.file_size);
    MemorySink sink(canvas.bytes_, layout);
    canvas.summary_ = composer.run(sink);
    return canvas;
}

StitchedCanvas::Summary StitchedCanvas::write_bmp(const QString& image_path, const std::vector<MonitorArea>& monitors,
                                                  const QString& bmp_path, const Options& options)
{
    Composer composer(image_path, monitors, options);
    FileSink sink(bmp_path, composer.layout(), composer.workers(), composer.band_rows());
    try {
        const Summary summary = composer.run(sink);
        sink.close();
        return summary;
    } catch (...) {
        sink.remove();
        throw;
    }
}

} // namespace velloria
