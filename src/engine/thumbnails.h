#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <optional>

namespace velloria {

// The shared thumbnail cache of the desktop (the freedesktop layout), so file managers and this
// program make each thumbnail once: $XDG_CACHE_HOME/thumbnails/{normal,large}/<md5 of URI>.png,
// each PNG carrying the file's URI and modification time; a file that cannot be thumbnailed is
// remembered under fail/velloria/.
enum class ThumbnailSize { Normal = 128, Large = 256 };

// The file's URI as the cache keys it: "file://" and the absolute path in UTF-8, every byte
// outside the unreserved characters and "!$&'()*+,;=:@/" percent-encoded (upper-case hex).
QString thumbnail_uri(const QString& path);
QString thumbnail_cache_root();
QString thumbnail_cache_path(const QString& path, ThumbnailSize size);
QString thumbnail_fail_path(const QString& path);

// The image decoded by the engine's own decoders, shrunk while decoding where the format allows
// and then resampled to fit max_side (never enlarged). Throws ImageFileError for a file that is
// not a readable image.
QImage decode_image_thumbnail(const QString& path, int max_side);

// One frame at a tenth of the video's length, fitted to max_side by ffmpeg (a child process with
// its own argument list, ended after timeout_ms). Null when the file has no frame to give.
QImage grab_video_thumbnail(const QString& path, int max_side, int timeout_ms = 15000,
                            const std::atomic_bool* stop = nullptr);

struct Thumbnail {
    QImage image;        // null when failed
    bool failed = false; // the file cannot be thumbnailed (as it is now)
    bool cached = false; // read from the cache, nothing made
};

// The cached thumbnail when its URI and modification time match the file, else a new one made
// and stored (a failure is stored too, so an unreadable file is not decoded again until it
// changes). Safe to call from several threads at once.
Thumbnail load_or_make_thumbnail(const QString& path, bool video, ThumbnailSize size,
                                 const std::atomic_bool* stop = nullptr);

} // namespace velloria
