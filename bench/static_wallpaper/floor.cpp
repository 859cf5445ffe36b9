// bench_static_floor <image> <bytes> <output>
// The unavoidable part of a static wallpaper, done the fastest known way: libjpeg-turbo (or
// libpng) decoding the whole source into memory, then a file of <bytes> bytes written in
// 1 MiB chunks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

// Decodes in batches of rows into one buffer for the whole image, then discards the pixels. The
// standard error handler ends the process on a fatal libjpeg error, so a return is always true.
bool decode_jpeg(FILE* f)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Must sit between reading the header, which resets this to a default, and starting
    // decompression, which fixes the output size.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * cinfo.output_components;
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        // libjpeg may deliver fewer rows than offered; output_scanline counts those delivered, so
        // each pass recomputes its row pointers from it. For 1000 rows, at most 8 remain after 62
        // full batches.
        const unsigned n = std::min<unsigned>(16, cinfo.output_height - cinfo.output_scanline);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = pixels + stride * (cinfo.output_scanline + i);
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    return true;
}

bool decode_png(const char* path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return false;
    // Set after the header read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it: 1000 x 500 gives 1,500,000 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 1;
    unsigned char magic[2] = {};
    const bool jpeg = std::fread(magic, 1, 2, f) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
    // The JPEG decoder reads on from this handle and needs the two marker bytes again; the PNG
    // decoder reopens the path.
    std::rewind(f);
    const bool decoded = jpeg ? decode_jpeg(f) : decode_png(argv[1]);
    std::fclose(f);
    if (!decoded)
        return 1;

    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    std::vector<char> chunk(std::size_t(1) << 20, 7);
    const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    for (std::size_t done = 0; done < bytes;) {
        // For 6,220,854 bytes, full writes make five whole chunks and a last one of 977,974. A
        // short write only advances done by what was written.
        const std::size_t n = std::min(chunk.size(), bytes - done);
        const ssize_t w = write(fd, chunk.data(), n);
        if (w <= 0)
            return 1;
        done += std::size_t(w);
    }
    return close(fd) == 0 ? 0 : 1;
}
