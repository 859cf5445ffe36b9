#pragma once

#include "core/types.h"

#include <QString>

#include <optional>

namespace velloria {

// What a typed, dropped or web-site text names, before anything is downloaded or applied. The
// extension and domain lists come from the settings at every call. None of these lets a
// failure escape.

bool is_image_url_or_path(const QString& s);
bool is_video_url_or_path(const QString& s);
// "image", "video" or no value; the image test goes first.
std::optional<QString> get_media_type(const QString& s);

// An absolute local path (only when it exists now) or an http(s) address, or no value.
std::optional<QString> validate_url_or_path(const QString& s);
// `s` trimmed, when it is an http(s) address whose whole authority part is an allowed domain.
std::optional<QString> validate_velloria_url(const QString& s);

struct VelloriaRedirect {
    qint64 id = 0;
    QString url; // the address as given
};
// The service's download redirect (".../program/pobierz_jpeg_v2.php?id=<digits>").
std::optional<VelloriaRedirect> is_velloria_redirect_url(const QString& url);

// The kind and id of one of the service's "app_uri" pages; both empty for anything else.
struct FileIdPair {
    std::optional<WallpaperType> type;
    std::optional<QString> id;
};
FileIdPair extract_file_id_from_url(const QString& url);

// These block the calling thread for their round trips (without letting user input in).

// Where `url` ends after its redirects; `url` itself on any failure.
QString resolve_redirect(const QString& url, double timeout = 10);
// A HEAD without following redirects answers below 400.
bool is_url_reachable(const QString& url, double timeout = 5);
// The media file the service's redirect leads to, when its address ends in a known extension.
std::optional<QString> fast_resolve_velloria_redirect(const QString& url);

} // namespace velloria
