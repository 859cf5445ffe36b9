/*
 * Turns an image or video file into a small picture and keeps it in an on-disk cache, so that
 * later requests need no decoding. load_or_make_thumbnail drives the work: it tries the cached
 * entry, then a marker left by an earlier failure, and only then decodes the image in-process or
 * has ffmpeg grab a frame, storing either outcome. Entries are named after a hash of the file's
 * URI and count only while the URI and modification time in their PNG text match, so an edited
 * file is redone. Calls share no mutable state in memory, only these cache files.
 */
#include "engine/thumbnails.h"

#include "core/path_utils.h"
#include "engine/decoded_image.h"
#include "engine/lanczos3.h"
#include "platform/silent_process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace velloria {

namespace {

// Written by write_png and compared by read_entry: changing either key makes every existing entry
// and failure marker look stale.
const char kUriKey[] = "Thumb::URI";
const char kMTimeKey[] = "Thumb::MTime";

QString size_folder(ThumbnailSize size)
{
    return size == ThumbnailSize::Normal ? QStringLiteral("normal") : QStringLiteral("large");
}

// Hashes the encoded URI, not the raw path, so any change in thumbnail_uri's output orphans the
// existing entries. Thumbnails and failure markers share this name and differ only by folder.
QString md5_name(const QString& path)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(thumbnail_uri(path).toUtf8(), QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

// The cache's folders are private to the user.
bool make_private_dir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// The image is taken by value, so the added texts never reach the caller's copy. On a failed write
// or commit, whatever stood at target before stays there.
bool write_png(const QString& target, QImage image, const QString& uri, qint64 mtime)
{
    if (!make_private_dir(QFileInfo(target).absolutePath()))
        return false;
    image.setText(QString::fromLatin1(kUriKey), uri);
    image.setText(QString::fromLatin1(kMTimeKey), QString::number(mtime));
    image.setText(QStringLiteral("Software"), QStringLiteral("Velloria"));
    // Written under a temporary name and renamed, so a reader never sees half a file.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "png");
    // Light compression: a thumbnail is written once per file and read often; zlib's default
    // level costs several times the decode for a few per cent of size.
    writer.setQuality(70);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// The entry's image when it belongs to this URI and modification time; an empty optional when it
// is absent or stale. Read whole: QImageReader::text() cuts keys at their first colon.
std::optional<QImage> read_entry(const QString& entry, const QString& uri, qint64 mtime)
{
    if (!QFileInfo::exists(entry))
        return std::nullopt;
    QImage image(entry, "png");
    // A PNG without these texts gives empty strings, so it fails the comparison like a stale one.
    if (image.isNull() || image.text(QString::fromLatin1(kUriKey)) != uri ||
        image.text(QString::fromLatin1(kMTimeKey)) != QString::number(mtime))
        return std::nullopt;
    return image;
}

// Scales to fit a square of max_side and never enlarges: 4000 x 3000 at 256 gives k = 0.064 and
// 256 x 192. A very thin image keeps at least one pixel, as 5000 x 3 would otherwise round to a
// height of 0.
QSize fitted(int width, int height, int max_side)
{
    if (width <= 0 || height <= 0)
        return {};
    const int longest = std::max(width, height);
    if (longest <= max_side)
        return {width, height};
    const double k = double(max_side) / longest;
    return {std::max(1, int(std::lround(width * k))), std::max(1, int(std::lround(height * k)))};
}

std::optional<double> video_duration(const QString& path, int timeout_ms, const std::atomic_bool* stop)
{
    SilentRunOptions options;
    options.timeout_ms = timeout_ms;
    // Only the pointer is captured, so the flag must outlive the run.
    if (stop)
        options.should_stop = [stop] { return stop->load(); };
    const SilentRunResult probe =
        run_silent_blocking({get_ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-show_entries"), QStringLiteral("format=duration"), QStringLiteral("-of"),
                             QStringLiteral("default=noprint_wrappers=1:nokey=1"), path},
                            options);
    if (!probe.succeeded())
        return std::nullopt;
    // The output is a bare number with a line end, such as "12.480000"; a file without a known
    // duration prints text that does not parse and gives an empty optional.
    bool ok = false;
    const double seconds = QString::fromUtf8(probe.standard_output).trimmed().toDouble(&ok);
    return ok && seconds >= 0 ? std::optional<double>(seconds) : std::nullopt;
}

} // namespace

QString thumbnail_uri(const QString& path)
{
    static const QByteArray kept = QByteArrayLiteral("-._~!$&'()*+,;=:@/");
    // Symbolic links are not resolved, so a link and its target get separate entries.
    const QByteArray bytes = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()).toUtf8();
    QByteArray out = QByteArrayLiteral("file://");
    // A Windows drive path becomes file:///C:/...
    if (!bytes.startsWith('/'))
        out += '/';
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte above 127 would index hex with a
        // negative number. A space becomes %20, and é, two bytes in UTF-8, becomes %C3%A9.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || kept.contains(c)) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return QString::fromLatin1(out);
}

QString thumbnail_cache_root()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails");
}

QString thumbnail_cache_path(const QString& path, ThumbnailSize size)
{
    return thumbnail_cache_root() + QLatin1Char('/') + size_folder(size) + QLatin1Char('/') + md5_name(path);
}

QString thumbnail_fail_path(const QString& path)
{
    return thumbnail_cache_root() + QStringLiteral("/fail/velloria/") + md5_name(path);
}

QImage decode_image_thumbnail(const QString& path, int max_side)
{
    const ImageHeader header = DecodedImage::read_header(path);
    const double reduction = double(std::max(header.width, header.height)) / std::max(1, max_side);
    // Blocks averaged while decoding, never below the thumbnail's own size; the resampler does
    // the rest.
    int shrink = 1;
    // Largest first, so the strongest reduction that still fits wins: 6000 x 4000 at 256 has a
    // reduction of 23.4 and takes 8, leaving about 750 x 500 for the resampler to bring to 256 x
    // 171.
    for (int s : {8, 4, 2}) {
        if (reduction >= s) {
            shrink = s;
            break;
        }
    }
    std::unique_ptr<DecodedImage> decoded = DecodedImage::open(path, header, shrink);
    decoded->allocate();
    decoded->decode();
    // Measured on the decoded size, which the shrink has already changed from the header's.
    const QSize out = fitted(decoded->width(), decoded->height(), max_side);
    QImage image(out, QImage::Format_RGB888);
    if (image.isNull())
        throw std::bad_alloc();
    // The window is the whole output, so nothing is cropped. The row step comes from
    // bytesPerLine() because QImage pads its rows.
    lanczos3_resample_window(decoded->view(), out.width(), out.height(), 0, 0, out.width(), out.height(),
                             {image.bits(), image.bytesPerLine(), false}, 1);
    return image;
}

// Every failure gives a null image. The timeout applies to ffprobe and ffmpeg separately, so a
// call can take about twice timeout_ms.
QImage grab_video_thumbnail(const QString& path, int max_side, int timeout_ms, const std::atomic_bool* stop)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return {};
    const std::optional<double> duration = video_duration(path, timeout_ms, stop);
    if (!duration)
        return {};
    SilentRunOptions options;
    options.timeout_ms = timeout_ms;
    if (stop)
        options.should_stop = [stop] { return stop->load(); };
    const QString side = QString::number(max_side);
    // The frame is taken a tenth of the way in, at 12.000 for a 120 second video. With -ss ahead
    // of -i, ffmpeg seeks in the input instead of decoding everything up to that point.
    const SilentRunResult grab =
        run_silent_blocking({get_ffmpeg_path(),
                             QStringLiteral("-nostdin"),
                             QStringLiteral("-v"),
                             QStringLiteral("error"),
                             QStringLiteral("-ss"),
                             QString::number(*duration * 0.1, 'f', 3),
                             QStringLiteral("-i"),
                             path,
                             QStringLiteral("-an"),
                             QStringLiteral("-sn"),
                             QStringLiteral("-dn"),
                             QStringLiteral("-frames:v"),
                             QStringLiteral("1"),
                             QStringLiteral("-vf"),
                             QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(side),
                             QStringLiteral("-f"),
                             QStringLiteral("image2pipe"),
                             QStringLiteral("-c:v"),
                             QStringLiteral("png"),
                             QStringLiteral("pipe:1")},
                            options);
    if (!grab.succeeded() || grab.standard_output.isEmpty())
        return {};
    QImage frame = QImage::fromData(grab.standard_output, "PNG");
    if (frame.isNull())
        return {};
    const QSize out = fitted(frame.width(), frame.height(), max_side);
    if (out != frame.size())
        frame = frame.scaled(out, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return frame;
}

Thumbnail load_or_make_thumbnail(const QString& path, bool video, ThumbnailSize size, const std::atomic_bool* stop)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {QImage(), true, false};
    const QString uri = thumbnail_uri(path);
    // Read before decoding: if the file changes meanwhile, the entry carries the older time and
    // the next call redoes it.
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    const QString entry = thumbnail_cache_path(path, size);
    if (std::optional<QImage> cached = read_entry(entry, uri, mtime))
        return {*cached, false, true};
    const QString fail_entry = thumbnail_fail_path(path);
    // A marker holds only for the same modification time, so a changed file gets another try.
    if (read_entry(fail_entry, uri, mtime))
        return {QImage(), true, true};

    QImage image;
    try {
        image = video ? grab_video_thumbnail(path, int(size), 15000, stop) : decode_image_thumbnail(path, int(size));
    } catch (const std::bad_alloc&) {
        // Caught ahead of its base class: running out of memory says nothing about the file, so no
        // failure marker is left.
        return {QImage(), true, false};
    } catch (const std::exception&) {
        image = QImage();
    }
    // A stopped grab also ends in a null image, so this must come before the marker is written, or
    // a cancelled file would count as broken.
    if (stop && stop->load())
        return {QImage(), true, false};
    if (image.isNull()) {
        QImage marker(1, 1, QImage::Format_ARGB32);
        marker.fill(Qt::transparent);
        write_png(fail_entry, marker, uri, mtime);
        return {QImage(), true, false};
    }
    QFile::remove(fail_entry);
    // The result is ignored because the caller gets its image anyway; a failed write only means
    // making it again next time.
    write_png(entry, image, uri, mtime);
    return {image, false, false};
}

} // namespace velloria
