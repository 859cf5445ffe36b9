#pragma once

#include <QString>

namespace velloria {

// Whether a text is an absolute local path (POSIX, a drive letter or a network share) rather than
// a web address, a velloria: link or anything else the address field may hold.
bool is_local_path_text(const QString& text);

// A text as the user reads it: a local path with the system's own separators (backslashes on
// Windows), any other text as it is. For display only: what is stored and compared keeps the
// path as the program has it.
QString shown_path(const QString& text);

} // namespace velloria
