#include "engine/stitched_canvas.h"

#include "engine/cover_geometry.h"
#include "engine/decoded_image.h"
#include "engine/lanczos3.h"
#include "engine/row_workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace velloria {

namespace {

constexpr std::size_t kBmpHeaderSize = 54;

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
    put32(p + 38, 2835);  // 72 DPI
    put32(p + 42, 2835);
    put32(p + 46, 0);
    put32(p + 50, 0);
}

std::filesystem::path native_path(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool overlap(const MonitorArea& a, const MonitorArea& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool same_rect(const MonitorArea& a, const MonitorArea& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

void StitchedCanvas::Free::operator()(std::uint8_t* p) const
{
#ifdef __linux__
    if (mapped) {
        munmap(p, size);
        return;
    }
#endif
    std::free(p);
}

// Zeroed memory: the areas no monitor covers stay black without being touched. On Linux the
// canvas asks for huge pages, which saves most of the page faults of filling it.
std::unique_ptr<std::uint8_t, StitchedCanvas::Free> StitchedCanvas::allocate_zeroed(std::size_t size)
{
#ifdef __linux__
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        madvise(p, size, MADV_HUGEPAGE);
        return {static_cast<std::uint8_t*>(p), Free{size, true}};
    }
#endif
    void* q = std::calloc(size, 1);
    if (!q)
        throw std::bad_alloc();
    return {static_cast<std::uint8_t*>(q), Free{size, false}};
}

std::uint8_t* StitchedCanvas::row(int y) const
{
    return bytes_.get() + kBmpHeaderSize + std::size_t(height_ - 1 - y) * stride_;
}

std::array<std::uint8_t, 3> StitchedCanvas::pixel(int x, int y) const
{
    const std::uint8_t* p = row(y) + std::size_t(x) * 3;
    return {p[2], p[1], p[0]};
}

StitchedCanvas StitchedCanvas::compose(const QString& image_path, const std::vector<MonitorArea>& monitors)
{
    return compose(image_path, monitors, Options{});
}

StitchedCanvas StitchedCanvas::compose(const QString& image_path, const std::vector<MonitorArea>& all_monitors,
                                       const Options& options)
{
    std::vector<MonitorArea> monitors;
    for (const MonitorArea& m : all_monitors) {
        if (m.width > 0 && m.height > 0)
            monitors.push_back(m);
    }
    if (monitors.empty())
        throw std::invalid_argument("no monitor with a positive size");

    std::int64_t min_x = std::numeric_limits<std::int64_t>::max();
    std::int64_t min_y = min_x;
    std::int64_t max_x = std::numeric_limits<std::int64_t>::min();
    std::int64_t max_y = max_x;
    for (const MonitorArea& m : monitors) {
        min_x = std::min<std::int64_t>(min_x, m.x);
        min_y = std::min<std::int64_t>(min_y, m.y);
        max_x = std::max<std::int64_t>(max_x, std::int64_t(m.x) + m.width);
        max_y = std::max<std::int64_t>(max_y, std::int64_t(m.y) + m.height);
    }
    const std::int64_t canvas_w = max_x - min_x;
    const std::int64_t canvas_h = max_y - min_y;
    const std::uint64_t stride = (std::uint64_t(canvas_w) * 3 + 3) & ~std::uint64_t(3);
    const std::uint64_t file_size = kBmpHeaderSize + stride * std::uint64_t(canvas_h);
    if (canvas_w > std::numeric_limits<std::int32_t>::max() || canvas_h > std::numeric_limits<std::int32_t>::max() ||
        file_size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("the desktop is too large for one bitmap");

    const ImageHeader header = DecodedImage::read_header(image_path);
    std::map<std::pair<int, int>, CoverGeometry> geometry;
    double min_reduction = std::numeric_limits<double>::infinity();
    for (const MonitorArea& m : monitors) {
        const auto key = std::make_pair(m.width, m.height);
        if (geometry.count(key))
            continue;
        const CoverGeometry g = cover_geometry(header.width, header.height, m.width, m.height);
        geometry.emplace(key, g);
        min_reduction = std::min({min_reduction, g.factor_x(header.width), g.factor_y(header.height)});
    }
    const int shrink = options.shrink_on_load ? DecodedImage::load_shrink(header, min_reduction) : 1;
    const DecodedImage image = DecodedImage::decode(image_path, header, shrink);
    if (image.width() * image.shrink() != header.width || image.height() * image.shrink() != header.height) {
        // The decoder disagreed with the header (a turned image): trust the pixels.
        if (image.shrink() != 1)
            throw std::runtime_error("the reduced decode does not match the image size");
        for (auto& [key, g] : geometry)
            g = cover_geometry(image.width(), image.height(), key.first, key.second);
    }

#ifdef __GLIBC__
    // The decoder's scratch memory goes back to the system before the canvas is made.
    malloc_trim(0);
#endif
    StitchedCanvas canvas;
    canvas.width_ = int(canvas_w);
    canvas.height_ = int(canvas_h);
    canvas.stride_ = std::size_t(stride);
    canvas.size_ = std::size_t(file_size);
    canvas.load_shrink_ = image.shrink();
    canvas.bytes_ = allocate_zeroed(canvas.size_);
    write_bmp_header(canvas.bytes_.get(), canvas.width_, canvas.height_, canvas.stride_, canvas.size_);

    // Monitors are painted in order, so a later one wins where two overlap. A monitor of a size
    // already painted copies those pixels, unless a later monitor has painted over them since.
    std::vector<bool> intact(monitors.size(), false);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorArea& m = monitors[i];
        const int cx = int(m.x - min_x);
        const int cy = int(m.y - min_y);
        std::optional<std::size_t> copy_from;
        for (std::size_t j = 0; j < i && !copy_from; ++j) {
            const MonitorArea& o = monitors[j];
            if (intact[j] && o.width == m.width && o.height == m.height && (same_rect(o, m) || !overlap(o, m)))
                copy_from = j;
        }
        if (copy_from && same_rect(monitors[*copy_from], m)) {
            // A mirrored monitor: its pixels are already there.
        } else if (copy_from) {
            const MonitorArea& o = monitors[*copy_from];
            const int ox = int(o.x - min_x);
            const int oy = int(o.y - min_y);
            for_row_ranges(m.height, options.threads, 64, [&](int, int begin, int end) {
                for (int y = begin; y < end; ++y)
                    std::memcpy(canvas.row(cy + y) + std::size_t(cx) * 3, canvas.row(oy + y) + std::size_t(ox) * 3,
                                std::size_t(m.width) * 3);
            });
        } else {
            const CoverGeometry& g = geometry.at({m.width, m.height});
            const PixelTarget target{canvas.row(cy) + std::size_t(cx) * 3, -std::ptrdiff_t(canvas.stride_), true};
            lanczos3_resample_window(image.view(), g.scaled_w, g.scaled_h, g.crop_x, g.crop_y, m.width, m.height,
                                     target, options.threads);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (intact[j] && overlap(monitors[j], m) && !same_rect(monitors[j], m))
                intact[j] = false;
        }
        intact[i] = true;
    }
    return canvas;
}

void StitchedCanvas::save_bmp(const QString& path) const
{
    const auto fail = [&path](const QString& why) {
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, why).toStdString());
    };
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside the old bitmap and renamed over it, so a failure leaves the old one whole.
    // Not synced to disk: it is a scratch file that is made again for every wallpaper.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        fail(file.errorString());
    const char* data = reinterpret_cast<const char*>(bytes_.get());
    std::size_t done = 0;
    while (done < size_) {
        const qint64 n = file.write(data + done, qint64(std::min<std::size_t>(size_ - done, std::size_t(1) << 30)));
        if (n <= 0)
            fail(file.errorString());
        done += std::size_t(n);
    }
    if (!file.flush())
        fail(file.errorString());
    file.close();
    std::error_code error;
    std::filesystem::rename(native_path(file.fileName()), native_path(path), error);
    if (error)
        fail(QString::fromStdString(error.message()));
    file.setAutoRemove(false);
}

}  // namespace velloria
