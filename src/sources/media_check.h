#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace velloria {

// What a file is by its content (signature bytes), whatever its name says.
std::optional<QString> detect_mime_type(const QString& path);

// (true, MIME type) or (false, reason). The image is opened and decoded in full, so a
// truncated or damaged file fails; the pixels are not kept.
std::pair<bool, QString> is_valid_image(const QString& path);
// (true, MIME type) when the signature is a video's; the video is not decoded.
std::pair<bool, QString> is_valid_video(const QString& path);
// True for a readable image or a video by content.
bool check_media_file(const QString& path);

} // namespace velloria
