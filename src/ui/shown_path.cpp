/*
 * Recognises absolute local paths by their text alone, without touching the disk, and converts
 * only those to native separators for display.
 */
#include "ui/shown_path.h"

#include <QDir>

namespace velloria {

bool is_local_path_text(const QString& text)
{
    if (text.isEmpty() || text.contains(QLatin1String("://")))
        return false;
    const QChar first = text.front();
    if (first == QLatin1Char('/') || first == QLatin1Char('\\'))
        return true;
    // "C:/a" and "C:\a" pass; "C:" is too short and "C:a" has no separator.
    return text.size() >= 3 && first.isLetter() && first.unicode() < 128 && text.at(1) == QLatin1Char(':') &&
           (text.at(2) == QLatin1Char('/') || text.at(2) == QLatin1Char('\\'));
}

QString shown_path(const QString& text)
{
    return is_local_path_text(text) ? QDir::toNativeSeparators(text) : text;
}

} // namespace velloria
