// The image library table over Qt's image plugins: the formats beyond JPEG and PNG (WebP, TIFF,
// GIF, BMP...) where libvips does not exist (the Windows program). Same contract as the module
// (image_library_abi.h); the whole image is decoded at open, which the plugins require anyway.

#include "engine/decoded_image.h"
#include "engine/image_library.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cstring>
#include <new>

namespace velloria {

namespace {

void set_error(char* error, size_t size, const QString& text)
{
    if (!error || size == 0)
        return;
    const QByteArray bytes = text.toUtf8();
    const size_t n = std::min(size - 1, size_t(bytes.size()));
    std::memcpy(error, bytes.constData(), n);
    error[n] = '\0';
}

QString file_name(const char* file)
{
    return QString::fromUtf8(file);
}

// Qt's reading of the EXIF orientation back into its 1..8 value.
int exif_orientation(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

struct Decoded {
    QImage image; // Format_RGB888, upright and reduced
};

QImage read_whole(const QString& file, bool upright, QString* why)
{
    QImageReader reader(file);
    reader.setAutoTransform(upright);
    // The caller has checked the declared size; lift Qt's own 256 MB ceiling accordingly.
    reader.setAllocationLimit(0);
    QImage image = reader.read();
    if (image.isNull())
        *why = QStringLiteral("%1: %2").arg(file, reader.errorString());
    return image;
}

// 8-bit RGB, alpha dropped (not composited) as the module does, grey spread to three bands.
QImage to_rgb(QImage image)
{
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_ARGB32);
    return image.convertToFormat(QImage::Format_RGB888);
}

// Averages whole shrink × shrink blocks; a partial block at the right or bottom edge is dropped.
QImage block_average(const QImage& in, int shrink)
{
    const int w = std::max(1, in.width() / shrink);
    const int h = std::max(1, in.height() / shrink);
    QImage out(w, h, QImage::Format_RGB888);
    const int area = shrink * shrink;
    std::vector<unsigned> sums(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < shrink && y * shrink + dy < in.height(); ++dy) {
            const uchar* src = in.constScanLine(y * shrink + dy);
            for (int x = 0; x < w * shrink && x < in.width(); ++x)
                for (int c = 0; c < 3; ++c)
                    sums[size_t(x / shrink) * 3 + c] += src[x * 3 + c];
        }
        uchar* dst = out.scanLine(y);
        for (int i = 0; i < w * 3; ++i)
            dst[i] = uchar((sums[size_t(i)] + unsigned(area) / 2) / unsigned(area));
    }
    return out;
}

int start(int, char*, size_t)
{
    return 0;
}

int probe(const char* file, VelloriaImageInfo* info, char* error, size_t error_size)
{
    QImageReader reader(file_name(file));
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        set_error(error, error_size, QStringLiteral("%1: %2").arg(file_name(file), reader.errorString()));
        return -1;
    }
    info->width = size.width();
    info->height = size.height();
    info->jpeg = reader.format() == "jpeg" ? 1 : 0;
    info->orientation = exif_orientation(reader.transformation());
    return 0;
}

void* open(const char* file, int orientation, int shrink, int, const unsigned char* profile, size_t profile_size,
           int* width, int* height, char* error, size_t error_size)
{
    QString why;
    QImage image = read_whole(file_name(file), orientation != 1, &why);
    if (image.isNull()) {
        set_error(error, error_size, why);
        return nullptr;
    }
    // To sRGB from the given profile, else the embedded one, with Qt's own colour management
    // (RGB and grey matrix/curve profiles; others leave the samples as they are).
    if (profile && profile_size > 0) {
        const QColorSpace given =
            QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(profile), qsizetype(profile_size)));
        if (given.isValid())
            image.setColorSpace(given);
    }
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    image = to_rgb(std::move(image));
    if (shrink > 1)
        image = block_average(image, shrink);
    auto* decoded = new (std::nothrow) Decoded{std::move(image)};
    if (!decoded) {
        set_error(error, error_size, QStringLiteral("out of memory"));
        return nullptr;
    }
    *width = decoded->image.width();
    *height = decoded->image.height();
    return decoded;
}

int read_rows(void* image, int top, int count, uint8_t* const* rows, char* error, size_t error_size)
{
    const QImage& decoded = static_cast<Decoded*>(image)->image;
    if (top < 0 || count < 0 || top + count > decoded.height()) {
        set_error(error, error_size, QStringLiteral("rows %1..%2 outside the image").arg(top).arg(top + count));
        return -1;
    }
    const size_t bytes = size_t(decoded.width()) * 3;
    for (int y = 0; y < count; ++y)
        std::memcpy(rows[y], decoded.constScanLine(top + y), bytes);
    return 0;
}

void close(void* image)
{
    delete static_cast<Decoded*>(image);
}

int verify(const char* file, int64_t max_pixels, int* width, int* height, char* error, size_t error_size)
{
    QImageReader reader(file_name(file));
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        set_error(error, error_size, reader.errorString());
        return 2;
    }
    *width = size.width();
    *height = size.height();
    if (int64_t(size.width()) * int64_t(size.height()) > max_pixels)
        return 1;
    // Qt's JPEG plugin pads a truncated file with grey and calls it read: JPEG and PNG go
    // through the engine's own decoders, which fail on a damaged body as libvips does.
    if (reader.format() == "jpeg" || reader.format() == "png") {
        try {
            const QString path = file_name(file);
            const std::unique_ptr<DecodedImage> image = DecodedImage::open(path, DecodedImage::read_header(path));
            image->decode();
            return 0;
        } catch (const std::exception& e) {
            set_error(error, error_size, QString::fromUtf8(e.what()));
            return 2;
        }
    }
    QString why;
    const QImage image = read_whole(file_name(file), false, &why);
    if (image.isNull()) {
        set_error(error, error_size, why);
        return 2;
    }
    return 0;
}

const VelloriaImageLibrary kTable = {VELLORIA_IMAGE_LIBRARY_ABI, start, probe, open, read_rows, close, verify};

} // namespace

const VelloriaImageLibrary* builtin_image_library()
{
    return &kTable;
}

} // namespace velloria
