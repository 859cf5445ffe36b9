#include "engine/decoded_image.h"

#include "engine/colour_profile.h"
#include "engine/image_library.h"
#include "engine/png_rows.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace velloria {

namespace {

// The refusals of libjpeg and libpng name the file, as the image library's do.
ImageFileError unreadable(const char* kind, const QString& path, const std::string& why)
{
    return ImageFileError(QStringLiteral("unreadable %1 \"%2\": %3")
                              .arg(QLatin1String(kind), path, QString::fromStdString(why))
                              .toStdString());
}

// The image library names the file in some of its refusals (those of the open), not in those of
// the read: a refusal always names it.
ImageFileError library_refusal(const QString& path, const char* text)
{
    const std::string why(text);
    if (QString::fromStdString(why).contains(path))
        return ImageFileError(why);
    return unreadable("image", path, why);
}

constexpr double kFullDecodeLimit = 512.0 * 1024 * 1024;
// Rows decoded between two notices to the readers.
constexpr int kStripRows = 16;

// The whole file in memory, mapped where the system allows.
class FileBytes {
public:
    explicit FileBytes(const QString& path) : file_(path)
    {
        if (!file_.open(QIODevice::ReadOnly))
            throw ImageFileError(QStringLiteral("cannot open %1: %2").arg(path, file_.errorString()).toStdString());
        const qint64 size = file_.size();
        if (size > 0)
            data_ = file_.map(0, size);
        if (data_) {
            size_ = std::size_t(size);
            return;
        }
        copy_ = file_.readAll();
        data_ = reinterpret_cast<uchar*>(copy_.data());
        size_ = std::size_t(copy_.size());
    }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    QFile file_;
    QByteArray copy_;
    uchar* data_ = nullptr;
    std::size_t size_ = 0;
};

enum class Signature { Jpeg, Png, Other };

Signature sniff(const unsigned char* bytes, std::size_t size)
{
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Signature::Jpeg;
    if (png_signature(bytes, size))
        return Signature::Png;
    return Signature::Other;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// setjmp of the function that drives the decoder. Those functions hold no object with a
// destructor, so the jump skips nothing.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo)
{
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A truncated file is a failure (libjpeg would pad it with grey); other warnings are not.
void jpeg_message(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        jpeg_fail(cinfo);
}

void jpeg_prepare(jpeg_decompress_struct* cinfo, JpegError* err)
{
    cinfo->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpeg_fail;
    err->mgr.emit_message = jpeg_message;
    err->message[0] = '\0';
}

unsigned read_u16(const unsigned char* p, bool big)
{
    return big ? (unsigned(p[0]) << 8 | p[1]) : (unsigned(p[1]) << 8 | p[0]);
}

std::uint32_t read_u32(const unsigned char* p, bool big)
{
    return big ? (std::uint32_t(read_u16(p, true)) << 16 | read_u16(p + 2, true))
               : (std::uint32_t(read_u16(p + 2, false)) << 16 | read_u16(p, false));
}

// The orientation tag (0x0112) of the first image directory of an EXIF block, 1 when absent.
int exif_orientation(const unsigned char* p, std::size_t n)
{
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return 1;
    p += 6;
    n -= 6;
    const bool big = p[0] == 'M' && p[1] == 'M';
    if (!big && !(p[0] == 'I' && p[1] == 'I'))
        return 1;
    const std::uint32_t ifd = read_u32(p + 4, big);
    if (ifd > n - 2)
        return 1;
    const unsigned entries = read_u16(p + ifd, big);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t at = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (at + 12 > n)
            break;
        if (read_u16(p + at, big) == 0x0112 && read_u16(p + at + 2, big) == 3) {
            const unsigned v = read_u16(p + at + 8, big);
            return (v >= 1 && v <= 8) ? int(v) : 1;
        }
    }
    return 1;
}

struct JpegInfo {
    int width = 0;
    int height = 0;
    int orientation = 1;
    bool plain_colour = false; // YCbCr, RGB or grey
    bool cmyk = false;         // CMYK or YCCK
    bool colour_profile = false;
};

// What the decode of one JPEG holds beyond libjpeg's own state: it lives in the caller's frame,
// so that the error jump skips no destructor.
struct JpegColour {
    std::unique_ptr<ColourConverter> converter;
    std::vector<std::uint8_t> samples; // a strip as decoded, before the colour step
    JOCTET* profile = nullptr;         // libjpeg's copy of the embedded profile (malloc'd)
    ~JpegColour() { std::free(profile); }
};

// What the header says, and with a sink the rows too, decoded into the sink's rows (through the
// colour step where the image carries a profile) with a word to it before and after each strip.
// False with the library's message on failure, or with an empty message when the sink asks to
// stop. One function for both, because the error jump must land in the frame that drives the
// decoder.
template <typename Sink>
bool jpeg_run(const unsigned char* data, std::size_t size, JpegInfo* info, Sink* sink, int shrink, char* message,
              JpegColour* colour)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_prepare(&cinfo, &err);
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        std::memcpy(message, err.message, sizeof err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (!sink)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    unsigned profile_size = 0;
    if (!jpeg_read_icc_profile(&cinfo, &colour->profile, &profile_size))
        profile_size = 0;
    if (!sink) {
        info->width = int(cinfo.image_width);
        info->height = int(cinfo.image_height);
        info->plain_colour = space == JCS_YCbCr || space == JCS_RGB || space == JCS_GRAYSCALE;
        info->cmyk = space == JCS_CMYK || space == JCS_YCCK;
        info->colour_profile = profile_size > 0;
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1) {
                info->orientation = exif_orientation(m->data, m->data_length);
                break;
            }
        }
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // The samples as stored where a profile says what they mean; RGB otherwise.
    SampleLayout layout = SampleLayout::Rgb;
    cinfo.out_color_space = JCS_RGB;
    if (space == JCS_CMYK || space == JCS_YCCK) {
        cinfo.out_color_space = JCS_CMYK;
        // Adobe's writers store CMYK inverted and say so in their marker.
        layout = cinfo.saw_Adobe_marker ? SampleLayout::CmykInverted : SampleLayout::Cmyk;
    } else if (space == JCS_GRAYSCALE && profile_size > 0) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        layout = SampleLayout::Grey;
    }
    colour->converter = std::make_unique<ColourConverter>(layout, colour->profile, profile_size);
    const ColourConverter& converter = *colour->converter;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(shrink);
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != info->width || int(cinfo.output_height) != info->height ||
        cinfo.output_components != converter.channels()) {
        std::snprintf(message, JMSG_LENGTH_MAX, "the JPEG decodes to %ux%u, not %dx%d", cinfo.output_width,
                      cinfo.output_height, info->width, info->height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const std::size_t sample_stride = std::size_t(info->width) * std::size_t(converter.channels());
    if (!converter.passes_through())
        colour->samples.resize(sample_stride * kStripRows);
    JSAMPROW rows[kStripRows];
    while (cinfo.output_scanline < cinfo.output_height) {
        const int first = int(cinfo.output_scanline);
        const int want = std::min<int>(kStripRows, int(cinfo.output_height) - first);
        bool go = sink->reserve(first, want);
        if (go) {
            for (int i = 0; i < want; ++i)
                rows[i] = converter.passes_through() ? sink->row(first + i)
                                                     : colour->samples.data() + std::size_t(i) * sample_stride;
            int got = 0;
            while (got < want)
                got += int(jpeg_read_scanlines(&cinfo, rows + got, JDIMENSION(want - got)));
            if (!converter.passes_through()) {
                for (int i = 0; i < want; ++i)
                    converter.to_rgb(rows[i], sink->row(first + i), info->width);
            }
            go = sink->publish(first + want);
        }
        if (!go) {
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            message[0] = '\0';
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct NoRows {
    std::uint8_t* row(int) { return nullptr; }
    bool reserve(int, int) { return false; }
    bool publish(int) { return false; }
};

} // namespace

ImageTooLarge::ImageTooLarge(std::int64_t w, std::int64_t h)
    : ImageFileError("the image declares " + std::to_string(w) + " x " + std::to_string(h) +
                     " pixels, more than the limit of " + std::to_string(kMaxImagePixels)),
      width(w), height(h)
{
}

void check_image_size(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxImagePixels / height)
        throw ImageTooLarge(width, height);
}

void DecodedImage::Free::operator()(std::uint8_t* p) const
{
    std::free(p);
}

ImageHeader DecodedImage::read_header(const QString& path)
{
    ImageHeader h;
    // Mapped once, for the signature and the header readers alike.
    const FileBytes bytes(path);
    const Signature signature = sniff(bytes.data(), bytes.size());
    PngHeader png;
    if (signature == Signature::Png) {
        try {
            png = read_png_header(bytes.data(), bytes.size());
        } catch (const ImageTooLarge&) {
            throw;
        } catch (const ImageFileError& e) {
            std::string why = e.what();
            const std::string prefix = "unreadable PNG: ";
            if (why.rfind(prefix, 0) == 0)
                why.erase(0, prefix.size());
            throw unreadable("PNG", path, why);
        }
    }
    if (signature == Signature::Jpeg) {
        JpegInfo info;
        char message[JMSG_LENGTH_MAX] = {};
        JpegColour colour;
        if (!jpeg_run<NoRows>(bytes.data(), bytes.size(), &info, nullptr, 1, message, &colour))
            throw unreadable("JPEG", path, message);
        check_image_size(info.width, info.height);
        h.width = info.width;
        h.height = info.height;
        h.jpeg = true;
        h.orientation = info.orientation;
        // CMYK without a profile is left to the image library, whose built-in CMYK profile gives
        // better colours than plain ink arithmetic.
        h.direct_jpeg = (info.plain_colour || (info.cmyk && info.colour_profile)) && info.orientation == 1;
    } else if (png.direct) {
        h.width = png.width;
        h.height = png.height;
        h.direct_png = true;
    } else {
        VelloriaImageInfo info{};
        ImageLibraryError error;
        if (image_library().probe(image_library_file_name(path).c_str(), &info, error, error.size) != 0)
            throw library_refusal(path, error.text);
        check_image_size(info.width, info.height);
        h.width = info.width;
        h.height = info.height;
        h.jpeg = info.jpeg != 0;
        h.orientation = info.orientation;
    }
    if (h.orientation >= 5)
        std::swap(h.width, h.height);
    return h;
}

int DecodedImage::load_shrink(const ImageHeader& header, double min_reduction)
{
    if (header.orientation != 1)
        return 1;
    // Shrinking on load averages whole blocks (a box filter). Leaving Lanczos at least a 4x
    // reduction of its own keeps the result within a level of a full-size decode even for pure
    // noise; whole blocks only, so that the reduced pixels sit exactly on the full image's grid.
    for (int s : {8, 4, 2}) {
        if (min_reduction >= 4.0 * s && header.width % s == 0 && header.height % s == 0)
            return s;
    }
    return 1;
}

std::unique_ptr<DecodedImage> DecodedImage::open(const QString& path, const ImageHeader& header, int shrink)
{
    check_image_size(header.width, header.height);
    std::unique_ptr<DecodedImage> out(new DecodedImage());
    out->path_ = path;
    if (!header.jpeg) {
        const double bytes = double(header.width) * double(header.height) * 3.0;
        if (!(shrink > 1 && bytes > kFullDecodeLimit))
            shrink = 1;
    }
    if (header.orientation != 1)
        shrink = 1;
    out->shrink_ = shrink;
    out->width_ = (header.width + shrink - 1) / shrink;
    out->height_ = (header.height + shrink - 1) / shrink;
    // libpng decodes at full size only; a reduced one is the image library's.
    out->png_ = header.direct_png && shrink == 1;

    // The pipeline is built here, so that its size is known and a failure to open throws at once.
    if (!header.direct_jpeg && !out->png_) {
        // The image library reads a PNG's iCCP but not its gAMA and cHRM: it is given their profile.
        std::vector<std::uint8_t> profile;
        {
            const FileBytes bytes(path);
            if (sniff(bytes.data(), bytes.size()) == Signature::Png)
                profile = read_png_header(bytes.data(), bytes.size()).chunk_profile;
        }
        const VelloriaImageLibrary& library = image_library();
        ImageLibraryError error;
        // A turned image is decoded whole by the library's own threads, which black out a damaged
        // part rather than fail: it is read through once on this thread first, where damage fails.
        if (header.orientation != 1) {
            int whole_width = 0, whole_height = 0;
            if (library.verify(image_library_file_name(path).c_str(), std::numeric_limits<std::int64_t>::max(),
                               &whole_width, &whole_height, error, error.size) != 0)
                throw library_refusal(path, error.text);
        }
        void* pipeline = library.open(image_library_file_name(path).c_str(), header.orientation, shrink, header.jpeg,
                                      profile.data(), profile.size(), &out->width_, &out->height_, error, error.size);
        if (!pipeline)
            throw library_refusal(path, error.text);
        out->pipeline_ = std::shared_ptr<void>(pipeline, library.close);
    }
    check_image_size(out->width_, out->height_);
    return out;
}

void DecodedImage::allocate(int ring_rows, int readers)
{
    ring_ = 0;
    claims_.clear();
    // Made here so that waiting never allocates.
    waits_.reserve(std::size_t(std::max(1, readers)) + 1);
    if (ring_rows > 0 && ring_rows < height_) {
        ring_ = ring_rows;
        claims_.assign(std::size_t(std::max(1, readers)), std::numeric_limits<int>::max());
    }
    const std::size_t rows = std::size_t(ring_ > 0 ? ring_ : height_);
    pixels_.reset(static_cast<std::uint8_t*>(std::malloc(std::size_t(width_) * rows * 3)));
    if (!pixels_)
        throw std::bad_alloc();
}

void DecodedImage::decode(int wanted)
{
    struct Release {
        DecodedImage* self;
        ~Release() { self->stop(); }
    } release{this};
    wanted = std::min(wanted, height_);
    try {
        if (!pixels_)
            allocate();
        if (!pipeline_) {
            const FileBytes bytes(path_);
            char message[JMSG_LENGTH_MAX] = {};
            // Rows below the last one wanted are not decoded at all.
            struct Sink {
                DecodedImage* self;
                int wanted;
                std::uint8_t* row(int y) { return self->row(y); }
                bool reserve(int first, int count) { return self->reserve(first, count); }
                bool publish(int rows) { return self->publish(rows) && rows < wanted; }
            } sink{this, wanted};
            if (png_) {
                std::string failure;
                if (!decode_png_rows(bytes.data(), bytes.size(), sink, failure) && !failure.empty())
                    throw unreadable("PNG", path_, failure);
                return;
            }
            JpegInfo size{width_, height_};
            JpegColour colour;
            if (!jpeg_run(bytes.data(), bytes.size(), &size, &sink, shrink_, message, &colour) && message[0] != '\0')
                throw unreadable("JPEG", path_, message);
            return;
        }
        // Strips in order on this thread: a damaged body fails the read that reaches it.
        const VelloriaImageLibrary& library = image_library();
        std::uint8_t* rows[kStripRows * 4];
        for (int top = 0; top < wanted; top += kStripRows * 4) {
            const int count = std::min(kStripRows * 4, height_ - top);
            if (!reserve(top, count))
                return;
            for (int y = 0; y < count; ++y)
                rows[y] = row(top + y);
            ImageLibraryError error;
            if (library.read_rows(pipeline_.get(), top, count, rows, error, error.size) != 0)
                throw library_refusal(path_, error.text);
            if (!publish(top + count))
                return;
        }
    } catch (...) {
        fail();
        throw;
    }
}

bool DecodedImage::reserve(int first, int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (ring_ > 0) {
        // Slot of row r was last used by row r - ring_; it is free once nobody claims that row.
        const int last_old = first + count - 1 - ring_;
        slots_free_.wait(lock, [&] {
            if (stopped_)
                return true;
            int low = pending_low_;
            for (int c : claims_)
                low = std::min(low, c);
            return last_old < low;
        });
    }
    return !stopped_;
}

void DecodedImage::claim_rows(int reader, int low, int pending_low)
{
    if (ring_ == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    claims_[std::size_t(reader)] = low;
    pending_low_ = pending_low;
    slots_free_.notify_one(); // only the decoder waits for slots
}

bool DecodedImage::publish(int rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = rows;
    // Readers wait for whole bands, each for its own: waking them all for every strip, most
    // only to sleep again, costs more than the painting once there are many of them.
    for (RowWaiter* w : waits_) {
        if (w->rows <= rows)
            w->ready.notify_one();
    }
    return !stopped_;
}

void DecodedImage::fail()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    release_everyone();
}

void DecodedImage::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    release_everyone();
}

void DecodedImage::release_everyone()
{
    for (RowWaiter* w : waits_)
        w->ready.notify_one();
    slots_free_.notify_all();
}

bool DecodedImage::wait_rows(int rows) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    rows = std::min(rows, height_);
    if (ready_ < rows && !failed_ && !stopped_) {
        RowWaiter me{rows, {}};
        waits_.push_back(&me);
        me.ready.wait(lock, [&] { return ready_ >= rows || failed_ || stopped_; });
        waits_.erase(std::find(waits_.begin(), waits_.end(), &me));
    }
    return ready_ >= rows && !failed_;
}

} // namespace velloria
