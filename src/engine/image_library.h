#pragma once

#include "engine/image_library_abi.h"

#include <QString>

#include <string>

namespace velloria {

// The image library module, loaded and started once per process on first use, its thread pool
// sized to the CPUs this process may run on. Throws std::runtime_error when it cannot be
// loaded or started.
const VelloriaImageLibrary& image_library();

// The table over Qt's image plugins, the image library of builds without libvips.
const VelloriaImageLibrary* builtin_image_library();

// A file name as the image library takes it.
std::string image_library_file_name(const QString& path);

// The message buffer every call of the table fills on failure.
struct ImageLibraryError {
    char text[1024] = {};
    operator char*() { return text; }
    static constexpr size_t size = sizeof text;
};

} // namespace velloria
