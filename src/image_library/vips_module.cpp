// libvips behind the plain table of engine/image_library_abi.h, loaded by the engine on first
// use. Every entry catches everything: no exception may cross into the caller.
#include <vips/vips8>
#include <webp/decode.h>

#include "engine/colour_profile.h"
#include "engine/image_library_abi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void set_error(char* error, size_t size, const char* text)
{
    if (!error || size == 0)
        return;
    std::snprintf(error, size, "%s", text ? text : "");
    // Messages from the library end in newlines; a log line should not.
    for (size_t n = std::strlen(error); n > 0 && (error[n - 1] == '\n' || error[n - 1] == ' '); --n)
        error[n - 1] = '\0';
}

// Runs fn, turning any exception into a message and the answer `failed`.
template <typename Fn> int guarded(char* error, size_t size, int failed, Fn&& fn)
{
    try {
        return fn();
    } catch (const vips::VError& e) {
        set_error(error, size, e.what());
    } catch (const std::exception& e) {
        set_error(error, size, e.what());
    } catch (...) {
        set_error(error, size, "unknown failure in the image library");
    }
    vips_error_clear();
    return failed;
}

// The empty option block keeps the library from reading "[...]" at the end of a file name as
// options.
std::string load_name(const char* file)
{
    return std::string(file) + "[]";
}

// libvips' WebP loader can pass a damaged bitstream as success, its rows black or garbled (a
// lossless file with a few bytes zeroed, which libwebp's own tools refuse): a still WebP is
// decoded once by libwebp, and a damaged one refused, before libvips reads it.
void check_webp(const char* file)
{
    std::FILE* f = std::fopen(file, "rb");
    if (!f)
        return; // the library's own open says why
    std::vector<std::uint8_t> bytes;
    std::uint8_t head[12] = {};
    const bool webp = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
                      std::memcmp(head + 8, "WEBP", 4) == 0;
    if (webp) {
        bytes.assign(head, head + sizeof head);
        std::uint8_t chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
    if (!webp)
        return;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return;
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    // Animations are libvips' alone (their first frame is the wallpaper).
    if (status == VP8_STATUS_OK && config.input.has_animation)
        return;
    if (status == VP8_STATUS_OK)
        status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        throw std::runtime_error("damaged WebP: libwebp status " + std::to_string(int(status)));
}

// The image as 8-bit samples the colour step takes (colour_profile.h), and how they lie. Images
// in other spaces (Lab, CMYK without a profile, ...) become sRGB here with the library's own
// profiles; their embedded profile, if any, is then not used.
vips::VImage to_samples(vips::VImage img, bool with_profile, velloria::SampleLayout* layout)
{
    const VipsInterpretation kind = img.interpretation();
    const bool rgb = img.bands() >= 3 && (kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB ||
                                          kind == VIPS_INTERPRETATION_RGB16);
    const bool cmyk = kind == VIPS_INTERPRETATION_CMYK && img.bands() == 4;
    if (img.bands() > 2 && !rgb && !(cmyk && with_profile))
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() == VIPS_FORMAT_USHORT)
        img = (img >> 8);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    if (cmyk && with_profile) {
        *layout = velloria::SampleLayout::Cmyk;
    } else if (img.bands() <= 2) {
        *layout = img.bands() == 2 ? velloria::SampleLayout::GreyAlpha : velloria::SampleLayout::Grey;
    } else {
        if (img.bands() > 4)
            img = img.extract_band(0, vips::VImage::option()->set("n", 4));
        *layout = img.bands() == 4 ? velloria::SampleLayout::Rgba : velloria::SampleLayout::Rgb;
    }
    return img;
}

struct Pipeline {
    vips::VImage image;
    std::unique_ptr<velloria::ColourConverter> colour;
    std::unique_ptr<vips::VRegion> region;
};

// The profile the file carries, as libvips read it; empty for none.
std::vector<std::uint8_t> embedded_profile(const vips::VImage& img)
{
    if (img.get_typeof(VIPS_META_ICC_NAME) == 0)
        return {};
    size_t length = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(img.get_blob(VIPS_META_ICC_NAME, &length));
    return bytes ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>();
}

int start(int workers, char* error, size_t size)
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [&] {
        started = VIPS_INIT("velloria") == 0;
        if (started && workers > 0)
            vips_concurrency_set(workers);
    });
    if (!started)
        set_error(error, size, vips_error_buffer());
    return started ? 0 : 1;
}

int probe(const char* file, VelloriaImageInfo* info, char* error, size_t size)
{
    return guarded(error, size, 1, [&] {
        const std::string name = load_name(file);
        const vips::VImage img =
            vips::VImage::new_from_file(name.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        info->width = img.width();
        info->height = img.height();
        const char* loader = vips_foreign_find_load(name.c_str());
        info->jpeg = loader && std::strstr(loader, "Jpeg") != nullptr;
        info->orientation = 1;
        if (img.get_typeof(VIPS_META_ORIENTATION) != 0) {
            const int o = img.get_int(VIPS_META_ORIENTATION);
            info->orientation = (o >= 1 && o <= 8) ? o : 1;
        }
        return 0;
    });
}

void* open(const char* file, int orientation, int shrink, int jpeg, const unsigned char* given_profile,
           size_t given_size, int* width, int* height, char* error, size_t size)
{
    Pipeline* out = nullptr;
    guarded(error, size, 1, [&] {
        check_webp(file);
        // Any read error fails the load: with a lower threshold a loader may report a damaged body as
        // warnings and hand out black rows.
        vips::VOption* options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
        // Turning needs random access; everything else streams.
        if (orientation == 1)
            options->set("access", VIPS_ACCESS_SEQUENTIAL);
        if (shrink > 1 && jpeg)
            options->set("shrink", shrink);
        vips::VImage img = vips::VImage::new_from_file(load_name(file).c_str(), options);
        if (orientation != 1)
            img = img.autorot();
        const std::vector<std::uint8_t> profile =
            given_size > 0 ? std::vector<std::uint8_t>(given_profile, given_profile + given_size)
                           : embedded_profile(img);
        velloria::SampleLayout layout = velloria::SampleLayout::Rgb;
        img = to_samples(img, !profile.empty(), &layout);
        if (shrink > 1 && !jpeg)
            img = img.shrink(shrink, shrink);
        *width = img.width();
        *height = img.height();
        auto colour = std::make_unique<velloria::ColourConverter>(layout, profile);
        out = new Pipeline{img, std::move(colour), nullptr};
        return 0;
    });
    return out;
}

int read_rows(void* handle, int top, int count, uint8_t* const* rows, char* error, size_t size)
{
    return guarded(error, size, 1, [&] {
        Pipeline& p = *static_cast<Pipeline*>(handle);
        if (!p.region)
            p.region = std::make_unique<vips::VRegion>(vips::VRegion::new_from_image(p.image));
        const int width = p.image.width();
        p.region->prepare(0, top, width, count);
        for (int y = 0; y < count; ++y) {
            const auto* samples = reinterpret_cast<const std::uint8_t*>(p.region->addr(0, top + y));
            p.colour->to_rgb(samples, rows[y], width);
        }
        return 0;
    });
}

void close(void* handle)
{
    try {
        delete static_cast<Pipeline*>(handle);
    } catch (...) {
    }
}

constexpr int kVerifyStripRows = 64;

int verify(const char* file, int64_t max_pixels, int* width, int* height, char* error, size_t size)
{
    return guarded(error, size, 2, [&] {
        check_webp(file);
        // A source object rather than a file name keeps the load out of the operation cache,
        // which would otherwise answer for a file replaced since the last check.
        const vips::VImage image = vips::VImage::new_from_source(
            vips::VSource::new_from_file(file), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
        *width = image.width();
        *height = image.height();
        // The header is all that is read of a file that declares too many pixels.
        if (int64_t(image.width()) * image.height() > max_pixels)
            return 1;
        // Every pixel is read once, in strips, on this thread: a damaged body fails the read
        // that reaches it, deterministically (a threaded sink may only warn).
        const vips::VRegion region = vips::VRegion::new_from_image(image);
        for (int top = 0; top < image.height(); top += kVerifyStripRows)
            region.prepare(0, top, image.width(), std::min(kVerifyStripRows, image.height() - top));
        return 0;
    });
}

const VelloriaImageLibrary kTable = {VELLORIA_IMAGE_LIBRARY_ABI, start, probe, open, read_rows, close, verify};

} // namespace

#ifdef _WIN32
#define VELLORIA_EXPORT __declspec(dllexport)
#else
#define VELLORIA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VELLORIA_EXPORT const VelloriaImageLibrary* velloria_image_library()
{
    return &kTable;
}
