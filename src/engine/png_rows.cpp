#include "engine/png_rows.h"

#include "engine/colour_profile.h"
#include "engine/decoded_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

namespace velloria {

namespace {

// Rows decoded between two words to the sink, as on the JPEG path.
constexpr int kStripRows = 16;

struct PngInput {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    char message[256];
};

// libpng reports errors through this, which must not return: it jumps back to the setjmp of
// png_run. That function holds no object with a destructor, so the jump skips nothing.
void png_fail(png_structp png, png_const_charp text)
{
    PngInput* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(input->message, sizeof input->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, a palette index past the palette) are not failures: a
// damaged profile is then not applied.
void png_warn(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t length)
{
    PngInput* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->at)
        png_error(png, "the file ends early");
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

std::uint32_t read_be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Whether an eXIf chunk comes before the image data: the image library then applies its
// orientation. Any such chunk counts, damaged or not, so that the direct path never shows an
// image the other way up from the image library.
bool exif_before_pixels(const unsigned char* data, std::size_t size)
{
    std::size_t at = 8;
    while (size >= 8 && at <= size - 8) {
        const std::uint32_t length = read_be32(data + at);
        const unsigned char* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
            return false;
        if (std::memcmp(type, "eXIf", 4) == 0)
            return true;
        if (length > size - at - 8)
            return false;
        at += std::size_t(length) + 12;
    }
    return false;
}

// check_image_size's verdict as a message, so that no exception crosses libpng.
bool within_size_limit(std::int64_t width, std::int64_t height, char* message, std::size_t capacity)
{
    try {
        check_image_size(width, height);
        return true;
    } catch (const ImageTooLarge& e) {
        std::snprintf(message, capacity, "%s", e.what());
        return false;
    }
}

// The profile a PNG's chunks give its samples, in the order that decides: an sRGB chunk says
// the samples are sRGB already, an iCCP chunk carries the profile, gAMA (with cHRM) describes
// one. Empty for sRGB or nothing.
std::vector<std::uint8_t> chunk_profile(png_structp png, png_infop info, bool grey)
{
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return {};
    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0)
            return std::vector<std::uint8_t>(profile, profile + length);
        return {};
    }
    double gamma = 0;
    if (!png_get_valid(png, info, PNG_INFO_gAMA) || !png_get_gAMA(png, info, &gamma))
        return {};
    double chrm[8];
    const bool has_chrm =
        png_get_valid(png, info, PNG_INFO_cHRM) &&
        png_get_cHRM(png, info, &chrm[0], &chrm[1], &chrm[2], &chrm[3], &chrm[4], &chrm[5], &chrm[6], &chrm[7]);
    return profile_from_png_chunks(gamma, has_chrm ? chrm : nullptr, grey);
}

SampleLayout layout_of(int channels)
{
    switch (channels) {
    case 1: return SampleLayout::Grey;
    case 2: return SampleLayout::GreyAlpha;
    case 4: return SampleLayout::Rgba;
    default: return SampleLayout::Rgb;
    }
}

// What the decode of one PNG holds beyond libpng's own state: it lives in the caller's frame,
// so that the error jump skips no destructor.
struct PngColour {
    std::unique_ptr<ColourConverter> converter;
    std::vector<std::uint8_t> samples; // one row as decoded, or the whole of an interlaced image
};

// What the header says, and with a sink the rows too. False with libpng's message on failure,
// or with an empty message when the sink asks to stop. One function for both, because the
// error jump must land in the frame that drives the decoder.
bool png_run(const unsigned char* data, std::size_t size, PngHeader* header, PngRowSink* sink, std::string& message,
             PngColour& colour)
{
    PngInput input{data, size, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_fail, png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        message = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        message = input.message;
        return false;
    }
    png_set_read_fn(png, &input, png_read_bytes);
    // The size limit below is the one that counts; libpng's own would refuse a panorama wider
    // than a million pixels.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Of the ancillary chunks only those that change the colours are read: the others (texts,
    // EXIF, ...) are skipped rather than inflated.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kColourChunks[] = "iCCP\0sRGB\0gAMA\0cHRM\0tRNS";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kColourChunks, 5);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
    const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
    if (!sink) {
        header->width = int(width);
        header->height = int(height);
        header->interlaced = interlace != PNG_INTERLACE_NONE;
        header->direct = !exif_before_pixels(data, size);
        header->chunk_profile =
            png_get_valid(png, info, PNG_INFO_iCCP) ? std::vector<std::uint8_t>() : chunk_profile(png, info, grey);
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    if (!within_size_limit(width, height, input.message, sizeof input.message))
        png_longjmp(png, 1);

    // Palettes to RGB, tRNS to alpha, grey below 8 bits to 8, the low bytes of 16-bit samples
    // dropped; then the colour step: the profile, and alpha over black.
    png_set_expand(png);
    png_set_strip_16(png);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4 ||
        png_get_rowbytes(png, info) != std::size_t(width) * std::size_t(channels))
        png_error(png, "unexpected row layout");
    colour.converter = std::make_unique<ColourConverter>(layout_of(channels), chunk_profile(png, info, grey));
    const ColourConverter& converter = *colour.converter;

    const int rows = int(height);
    const std::size_t stride = std::size_t(width) * std::size_t(channels);
    if (interlaced) {
        // Every pass touches rows all over the image, so it is decoded whole before any row
        // goes to the sink.
        colour.samples.resize(stride * std::size_t(rows));
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < rows; ++y)
                png_read_row(png, colour.samples.data() + std::size_t(y) * stride, nullptr);
        }
        png_read_end(png, nullptr);
    } else if (!converter.passes_through()) {
        colour.samples.resize(stride);
    }
    bool go = true;
    for (int first = 0; go && first < rows; first += kStripRows) {
        const int want = std::min(kStripRows, rows - first);
        go = sink->reserve(first, want);
        if (!go)
            break;
        for (int i = 0; i < want; ++i) {
            std::uint8_t* out = sink->row(first + i);
            if (interlaced) {
                converter.to_rgb(colour.samples.data() + std::size_t(first + i) * stride, out, int(width));
            } else if (converter.passes_through()) {
                png_read_row(png, out, nullptr);
            } else {
                png_read_row(png, colour.samples.data(), nullptr);
                converter.to_rgb(colour.samples.data(), out, int(width));
            }
        }
        go = sink->publish(first + want);
    }
    // What follows the pixels is checked too, unless the sink stopped before.
    if (go && !interlaced)
        png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    message.clear();
    return go;
}

} // namespace

bool png_signature(const unsigned char* data, std::size_t size)
{
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

PngHeader read_png_header(const unsigned char* data, std::size_t size)
{
    PngHeader header;
    std::string message;
    if (!png_signature(data, size))
        throw ImageFileError("not a PNG");
    PngColour colour;
    if (!png_run(data, size, &header, nullptr, message, colour))
        throw ImageFileError("unreadable PNG: " + message);
    check_image_size(header.width, header.height);
    return header;
}

bool decode_png_rows(const unsigned char* data, std::size_t size, PngRowSink& sink, std::string& message)
{
    if (!png_signature(data, size)) {
        message = "not a PNG";
        return false;
    }
    PngColour colour;
    return png_run(data, size, nullptr, &sink, message, colour);
}

} // namespace velloria
