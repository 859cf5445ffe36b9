/*
 * Names the media type of a file from its leading bytes alone. mime_type_from_signature() tries
 * fixed magic bytes in turn, passes ISO media and EBML heads to a helper that tells the formats
 * inside them apart, and then falls back to a text test and at last to plain binary. Nothing is
 * kept between calls.
 */
#include "sources/content_signature.h"

#include <array>

namespace velloria {

namespace {

// A head too short for the magic at that offset gives false. The size test has to come first,
// because sliced() must not reach past the end.
bool starts(const QByteArray& head, qsizetype at, QByteArrayView magic)
{
    return head.size() >= at + magic.size() && QByteArrayView(head).sliced(at, magic.size()) == magic;
}

// An ISO base media file: the brand of its "ftyp" box says QuickTime or MP4.
QString iso_media(const QByteArray& head)
{
    // Needs at least 12 bytes, which the caller checks: the brand follows the box size and "ftyp".
    const QByteArrayView brand = QByteArrayView(head).sliced(8, 4);
    if (brand == "qt  ")
        return QStringLiteral("video/quicktime");
    if (brand.startsWith("3gp"))
        return QStringLiteral("video/3gpp");
    if (brand == "avif" || brand == "avis")
        return QStringLiteral("image/avif");
    if (brand == "heic" || brand == "heix" || brand == "mif1")
        return QStringLiteral("image/heic");
    return QStringLiteral("video/mp4");
}

// A Matroska file (EBML header): its DocType element is "webm" or "matroska".
QString matroska(const QByteArray& head)
{
    const qsizetype doc_type = head.indexOf(QByteArrayView("\x42\x82", 2));
    // One length byte stands between the two ID bytes and the value, hence the 3: in 42 82 84 77
    // 65 62 6D, "webm" starts at offset 3.
    if (doc_type >= 0 && head.indexOf("webm", doc_type) == doc_type + 3)
        return QStringLiteral("video/webm");
    return QStringLiteral("video/x-matroska");
}

bool looks_like_text(const QByteArray& head)
{
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 counts as text; a NUL rules it out.
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f')
            return false;
    }
    return true;
}

} // namespace

QString mime_type_from_signature(const QByteArray& head)
{
    if (head.isEmpty())
        return QStringLiteral("inode/x-empty");
    if (starts(head, 0, "\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (starts(head, 0, QByteArrayView("\x89PNG\r\n\x1A\n", 8)))
        return QStringLiteral("image/png");
    if (starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a"))
        return QStringLiteral("image/gif");
    if (starts(head, 0, "RIFF") && starts(head, 8, "WEBP"))
        return QStringLiteral("image/webp");
    if (starts(head, 0, "RIFF") && starts(head, 8, "AVI "))
        return QStringLiteral("video/x-msvideo");
    // The explicit sizes keep the NUL bytes in the magic; a view made from the bare literal would
    // end at the first one.
    if (starts(head, 0, QByteArrayView("II*\0", 4)) || starts(head, 0, QByteArrayView("MM\0*", 4)))
        return QStringLiteral("image/tiff");
    // "BM", then a header size a Windows bitmap can have.
    if (starts(head, 0, "BM") && head.size() >= 18) {
        const auto header = static_cast<unsigned char>(head.at(14));
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124)
            return QStringLiteral("image/bmp");
    }
    if (starts(head, 4, "ftyp") && head.size() >= 12)
        return iso_media(head);
    if (starts(head, 0, "\x1A\x45\xDF\xA3"))
        return matroska(head);
    if (looks_like_text(head)) {
        // Fourteen characters are just enough for "<!doctype html".
        const QByteArray start = head.trimmed().left(14).toLower();
        if (start.startsWith("<!doctype html") || start.startsWith("<html"))
            return QStringLiteral("text/html");
        return QStringLiteral("text/plain");
    }
    return QStringLiteral("application/octet-stream");
}

} // namespace velloria
