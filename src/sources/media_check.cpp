/*
 * Judges media files by their content. Detection yields a MIME type, through libmagic where the
 * build has it and otherwise from the file's leading bytes, and the validators branch on that
 * type's prefix. A video passes on the prefix alone, while an image must also get through the
 * image library's verification. check_media_file picks the validator from the type it detected,
 * and the validator then detects it again for itself.
 */
#include "sources/media_check.h"

#include "engine/decoded_image.h"
#include "engine/image_library.h"

#include "sources/content_signature.h"

#include <QFile>

#ifdef VELLORIA_HAVE_MAGIC
#include <magic.h>
#endif

#include <algorithm>

namespace velloria {

namespace {

#ifdef VELLORIA_HAVE_MAGIC
// A magic_t must not be shared between threads; each thread opens its own on first use.
class MagicCookie {
public:
    MagicCookie()
    {
        // MAGIC_SYMLINK judges a link by its target. MAGIC_ERROR makes an unreadable file a null
        // result instead of an error text that would pass for a type.
        cookie_ = magic_open(MAGIC_MIME_TYPE | MAGIC_SYMLINK | MAGIC_ERROR);
        // A null path loads the default database. On failure the cookie is closed and left null,
        // which detect_mime_type tests before use.
        if (cookie_ && magic_load(cookie_, nullptr) != 0) {
            magic_close(cookie_);
            cookie_ = nullptr;
        }
    }
    ~MagicCookie()
    {
        if (cookie_)
            magic_close(cookie_);
    }
    MagicCookie(const MagicCookie&) = delete;
    MagicCookie& operator=(const MagicCookie&) = delete;

    magic_t get() const { return cookie_; }

private:
    magic_t cookie_ = nullptr;
};

#endif

} // namespace

std::optional<QString> detect_mime_type(const QString& path)
{
#ifndef VELLORIA_HAVE_MAGIC
    // No libmagic (Windows): the signatures of the formats a wallpaper can be.
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return mime_type_from_signature(file.read(kSignatureBytes));
#else
    try {
        // Built once per thread, so if opening or loading failed, later calls on this thread
        // return nothing without another attempt.
        thread_local MagicCookie magic;
        if (!magic.get() || path.isEmpty())
            return std::nullopt;
        const QByteArray native = QFile::encodeName(path);
        const char* mime = magic_file(magic.get(), native.constData());
        if (!mime || !*mime)
            return std::nullopt;
        // libmagic owns the returned text and reuses it on the next call, hence the copy.
        return QString::fromUtf8(mime);
    } catch (...) {
        return std::nullopt;
    }
#endif
}

std::pair<bool, QString> is_valid_image(const QString& path)
{
    try {
        const std::optional<QString> mime = detect_mime_type(path);
        if (!mime)
            return {false, QStringLiteral("File type could not be detected from its content")};
        if (!mime->startsWith(QLatin1String("image/")))
            return {false, QStringLiteral("File signature is not an image's (%1)").arg(*mime)};
        const VelloriaImageLibrary* library = nullptr;
        // Caught apart from the outer handler, so that a library that fails to start is not
        // reported as a damaged image.
        try {
            library = &image_library();
        } catch (const std::exception&) {
            return {false, QStringLiteral("Image library could not be initialised")};
        }
        int width = 0;
        int height = 0;
        ImageLibraryError error;
        // The result 0 accepts the image, 1 means too many pixels and uses the width and height
        // filled in here, and other values take their reason from the error text.
        switch (library->verify(image_library_file_name(path).c_str(), kMaxImagePixels, &width, &height, error,
                                error.size)) {
        case 0: return {true, *mime};
        case 1:
            return {false, QStringLiteral("Image too large: %1 x %2 pixels, the limit is %3 pixels")
                               .arg(width)
                               .arg(height)
                               .arg(kMaxImagePixels)};
        default:
            return {false,
                    QStringLiteral("Image integrity check failed: %1").arg(QString::fromUtf8(error.text).trimmed())};
        }
    } catch (const std::exception& e) {
        return {false, QStringLiteral("Image integrity check failed: %1").arg(QString::fromUtf8(e.what()).trimmed())};
    } catch (...) {
        return {false, QStringLiteral("Image integrity check failed")};
    }
}

std::pair<bool, QString> is_valid_video(const QString& path)
{
    const std::optional<QString> mime = detect_mime_type(path);
    if (!mime)
        return {false, QStringLiteral("File type could not be detected from its content")};
    if (!mime->startsWith(QLatin1String("video/")))
        return {false, QStringLiteral("File signature is not a video's (%1)").arg(*mime)};
    return {true, *mime};
}

bool check_media_file(const QString& path)
{
    const std::optional<QString> mime = detect_mime_type(path);
    if (!mime)
        return false;
    if (mime->startsWith(QLatin1String("image/")))
        return is_valid_image(path).first;
    if (mime->startsWith(QLatin1String("video/")))
        return is_valid_video(path).first;
    return false;
}

} // namespace velloria
