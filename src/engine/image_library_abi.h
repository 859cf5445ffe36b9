#pragma once

// What the engine and the image library module (libvips behind a plain C table) share. The
// module is loaded on first use only: libvips brings some eighty shared libraries, whose
// loading and symbol binding would otherwise cost every start of the program tens of
// milliseconds, JPEG and PNG wallpapers and link relays included, which never need it.
//
// Nothing but these plain types crosses the boundary: no exception, no C++ object. Every
// function answers 0 on success; on failure it leaves a message in `error` (of `error_size`
// bytes, always terminated).

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Raised whenever the table changes, so that a stale module is refused instead of misread.
#define VELLORIA_IMAGE_LIBRARY_ABI 2
#define VELLORIA_IMAGE_LIBRARY_ENTRY "velloria_image_library"

struct VelloriaImageInfo {
    int width;
    int height;
    int jpeg;        // read by the library's JPEG loader
    int orientation; // EXIF orientation 1..8, 1 when absent
};

struct VelloriaImageLibrary {
    int abi;
    // Starts the library once for the process, its thread pool sized to `workers`.
    int (*start)(int workers, char* error, size_t error_size);
    // The header of `file` (a native file name), without decoding pixels.
    int (*probe)(const char* file, VelloriaImageInfo* info, char* error, size_t error_size);
    // A streaming 8-bit RGB pipeline over `file`: turned upright when `orientation` is not 1,
    // 16-bit scaled down, reduced by `shrink` (in the JPEG loader when `jpeg`, by block averaging
    // otherwise), its colour profile converted to sRGB (the embedded one, or `profile` of
    // `profile_size` bytes when given), alpha composited over black, grey spread to three bands.
    // Null on failure; a read error of any kind fails it, or the read that reaches it.
    void* (*open)(const char* file, int orientation, int shrink, int jpeg, const unsigned char* profile,
                  size_t profile_size, int* width, int* height, char* error, size_t error_size);
    // Rows [top, top + count) of an open pipeline into `rows` (width × 3 bytes each), top to
    // bottom, on the calling thread: a damaged body fails the read that reaches it.
    int (*read_rows)(void* image, int top, int count, uint8_t* const* rows, char* error, size_t error_size);
    void (*close)(void* image);
    // Reads every pixel of `file` once, outside the library's operation cache. Answers 1 when
    // its header declares more than `max_pixels` (nothing else is read; the size is set), 2 on
    // any other failure.
    int (*verify)(const char* file, int64_t max_pixels, int* width, int* height, char* error, size_t error_size);
};

typedef const VelloriaImageLibrary* (*VelloriaImageLibraryEntry)(void);

} // extern "C"
