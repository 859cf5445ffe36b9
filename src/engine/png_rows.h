#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace velloria {

// True when the bytes start with the PNG signature.
bool png_signature(const unsigned char* data, std::size_t size);

// What a PNG says about itself before its pixels are read.
struct PngHeader {
    int width = 0;
    int height = 0;
    bool interlaced = false;
    // decode_png_rows gives exactly the image library's pixels for it. False for a PNG with an
    // EXIF block, whose orientation only the image library applies.
    bool direct = false;
    // A profile standing for the gAMA and cHRM chunks, for the image library, which does not
    // read them; empty where an iCCP or sRGB chunk says more, or nothing needs converting.
    std::vector<std::uint8_t> chunk_profile;
};

// Reads the header of a PNG in memory. Throws ImageFileError for a damaged or truncated header
// and ImageTooLarge beyond kMaxImagePixels.
PngHeader read_png_header(const unsigned char* data, std::size_t size);

// Where decode_png_rows puts the pixels, in strips of up to 16 rows: reserve(first, count) before
// the strip's rows are written, row(y) the destination of row y (width × 3 bytes of RGB),
// publish(rows) once rows [0, rows) are there. A false from reserve or publish stops the decode.
class PngRowSink {
public:
    virtual std::uint8_t* row(int y) = 0;
    virtual bool reserve(int first, int count) = 0;
    virtual bool publish(int rows) = 0;

protected:
    ~PngRowSink() = default;
};

// Decodes a PNG in memory into 8-bit RGB, the pixels the image library gives for it: 16-bit
// samples reduced to their high byte; palettes and tRNS expanded; the colour profile (iCCP, or
// gAMA and cHRM) converted to sRGB; alpha composited over black; grey replicated. False with libpng's message for a
// damaged or truncated file (a bad checksum included) or one beyond kMaxImagePixels, refused before any row is made;
// false with an empty message when the sink stops it. An interlaced image is decoded whole into a
// buffer first, no larger than the one the image library would use.
bool decode_png_rows(const unsigned char* data, std::size_t size, PngRowSink& sink, std::string& message);

// The same for any sink with row(), reserve() and publish(), as the JPEG path takes them.
template <typename Sink, typename = std::enable_if_t<!std::is_base_of_v<PngRowSink, Sink>>>
bool decode_png_rows(const unsigned char* data, std::size_t size, Sink& sink, std::string& message)
{
    struct Forward final : PngRowSink {
        explicit Forward(Sink& s) : sink(s) {}
        std::uint8_t* row(int y) override { return sink.row(y); }
        bool reserve(int first, int count) override { return sink.reserve(first, count); }
        bool publish(int rows) override { return sink.publish(rows); }
        Sink& sink;
    } forward(sink);
    return decode_png_rows(data, size, static_cast<PngRowSink&>(forward), message);
}

} // namespace velloria
