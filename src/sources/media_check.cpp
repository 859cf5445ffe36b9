// libvips first: its glib headers must not see Qt's keyword macros.
#include <vips/vips8>

#include "sources/media_check.h"

#include "engine/decoded_image.h"

#include <QFile>

#include <magic.h>

#include <algorithm>

namespace velloria {

namespace {

// A magic_t must not be shared between threads; each thread opens its own on first use.
class MagicCookie {
public:
    MagicCookie()
    {
        cookie_ = magic_open(MAGIC_MIME_TYPE | MAGIC_SYMLINK | MAGIC_ERROR);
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

constexpr int kStripRows = 64;

bool ensure_vips()
{
    static const bool ready = [] { return VIPS_INIT("velloria") == 0; }();
    return ready;
}

} // namespace

std::optional<QString> detect_mime_type(const QString& path)
{
    try {
        thread_local MagicCookie magic;
        if (!magic.get() || path.isEmpty())
            return std::nullopt;
        const QByteArray native = QFile::encodeName(path);
        const char* mime = magic_file(magic.get(), native.constData());
        if (!mime || !*mime)
            return std::nullopt;
        return QString::fromUtf8(mime);
    } catch (...) {
        return std::nullopt;
    }
}

std::pair<bool, QString> is_valid_image(const QString& path)
{
    try {
        const std::optional<QString> mime = detect_mime_type(path);
        if (!mime)
            return {false, QStringLiteral("File type could not be detected from its content")};
        if (!mime->startsWith(QLatin1String("image/")))
            return {false, QStringLiteral("File signature is not an image's (%1)").arg(*mime)};
        if (!ensure_vips())
            return {false, QStringLiteral("Image library could not be initialised")};
        // A source object rather than a file name keeps the load out of the operation cache,
        // which would otherwise answer for a file replaced since the last check.
        vips::VImage image = vips::VImage::new_from_source(
            vips::VSource::new_from_file(QFile::encodeName(path).constData()), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        // The header is all that is read of a file that declares too many pixels.
        if (std::int64_t(image.width()) * image.height() > kMaxImagePixels)
            return {false, QStringLiteral("Image too large: %1 x %2 pixels, the limit is %3 pixels")
                               .arg(image.width())
                               .arg(image.height())
                               .arg(kMaxImagePixels)};
        // Every pixel is read once, in strips, on this thread: a damaged body fails the read
        // that reaches it, deterministically (a threaded sink may only warn).
        const vips::VRegion region = vips::VRegion::new_from_image(image);
        for (int top = 0; top < image.height(); top += kStripRows)
            region.prepare(0, top, image.width(), std::min(kStripRows, image.height() - top));
        return {true, *mime};
    } catch (const vips::VError& e) {
        vips_error_clear();
        return {false, QStringLiteral("Image integrity check failed: %1").arg(QString::fromUtf8(e.what()).trimmed())};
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
