#include <vips/vips8>

#include "engine/decoded_image.h"

#include <QFile>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace velloria {

namespace {

constexpr double kFullDecodeLimit = 512.0 * 1024 * 1024;

// The empty option block keeps vips from reading "[...]" at the end of a file name as options.
std::string vips_file_name(const QString& path)
{
#ifdef Q_OS_WIN
    const QByteArray name = path.toUtf8();
#else
    const QByteArray name = QFile::encodeName(path);
#endif
    return name.toStdString() + "[]";
}

vips::VImage to_rgb8(vips::VImage img)
{
    const VipsInterpretation kind = img.interpretation();
    const bool rgb_already = img.bands() >= 3 && (kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB);
    if (!rgb_already && img.bands() > 2)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    // Alpha is dropped, not blended: transparent areas show the colour stored under them.
    if (img.bands() == 2 || img.bands() == 1) {
        const vips::VImage grey = img.extract_band(0);
        img = vips::VImage::bandjoin({grey, grey, grey});
    } else if (img.bands() > 3) {
        img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    if (img.format() == VIPS_FORMAT_USHORT)
        img = (img >> 8);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

}  // namespace

void ensure_vips_started()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = VIPS_INIT("velloria") == 0; });
    if (!started)
        throw std::runtime_error("the image library could not start");
}

void DecodedImage::Free::operator()(void* p) const
{
    g_free(p);
}

ImageHeader DecodedImage::read_header(const QString& path)
{
    ensure_vips_started();
    const std::string name = vips_file_name(path);
    const vips::VImage img =
        vips::VImage::new_from_file(name.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    ImageHeader h;
    h.width = img.width();
    h.height = img.height();
    if (const char* loader = vips_foreign_find_load(name.c_str()))
        h.jpeg = std::strstr(loader, "Jpeg") != nullptr;
    if (img.get_typeof(VIPS_META_ORIENTATION) != 0) {
        const int o = img.get_int(VIPS_META_ORIENTATION);
        h.orientation = (o >= 1 && o <= 8) ? o : 1;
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

DecodedImage DecodedImage::decode(const QString& path, const ImageHeader& header, int shrink)
{
    ensure_vips_started();
    const std::string name = vips_file_name(path);
    vips::VOption* options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    // Turning needs random access; everything else streams straight into the one buffer.
    if (header.orientation == 1)
        options->set("access", VIPS_ACCESS_SEQUENTIAL);
    // A JPEG shrinks for free while its DCT blocks are decoded; other formats only shrink
    // (by averaging, while streaming) when the whole image would not sensibly fit in memory.
    if (shrink > 1 && header.jpeg)
        options->set("shrink", shrink);
    vips::VImage img = vips::VImage::new_from_file(name.c_str(), options);
    if (header.orientation != 1)
        img = img.autorot();
    img = to_rgb8(img);
    if (!header.jpeg) {
        const double bytes = double(img.width()) * double(img.height()) * 3.0;
        if (shrink > 1 && bytes > kFullDecodeLimit)
            img = img.shrink(shrink, shrink);
        else
            shrink = 1;
    }

    DecodedImage out;
    size_t size = 0;
    out.pixels_.reset(static_cast<std::uint8_t*>(img.write_to_memory(&size)));
    out.width_ = img.width();
    out.height_ = img.height();
    out.shrink_ = shrink;
    if (!out.pixels_ || size != size_t(out.width_) * size_t(out.height_) * 3)
        throw std::runtime_error("the image decoded to an unexpected size");
    return out;
}

}  // namespace velloria
