#pragma once

#include <QByteArray>
#include <QString>

namespace velloria {

// The MIME type of a file's first bytes, named as libmagic names it (MAGIC_MIME_TYPE), for the
// formats a wallpaper can be: the media check where libmagic does not exist (Windows).
// "inode/x-empty" for no bytes, "text/html" or "text/plain" for text, else "application/octet-stream".
QString mime_type_from_signature(const QByteArray& head);

// How many leading bytes mime_type_from_signature() looks at.
constexpr qsizetype kSignatureBytes = 4096;

} // namespace velloria
