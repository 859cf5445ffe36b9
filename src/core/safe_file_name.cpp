#include "core/safe_file_name.h"

#include <QStringList>

namespace velloria {

namespace {

// Bytes most file systems allow in one name, with room for a download's temporary suffix.
constexpr int kMaxNameBytes = 200;

bool is_forbidden(QChar c)
{
    switch (c.unicode()) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case '/':
    case '\\': return true;
    default: return c.unicode() < 0x20 || c.unicode() == 0x7f;
    }
}

bool is_reserved_device_name(const QString& name)
{
    // Windows ignores the extension and trailing blanks and dots when it matches device names.
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar digit = stem.at(3);
        return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9) ||
               digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

QString shorten(const QString& name)
{
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - suffix.size());
    while (!stem.isEmpty() && (stem + suffix).toUtf8().size() > kMaxNameBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + suffix;
}

} // namespace

QString safe_file_name(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        if (is_forbidden(c))
            c = QLatin1Char('_');
    }
    bool only_dots = true;
    for (const QChar c : out) {
        if (c != QLatin1Char('.') && c != QLatin1Char(' ')) {
            only_dots = false;
            break;
        }
    }
    if (out.isEmpty())
        return QStringLiteral("_");
    // "." and ".." name folders, and Windows drops trailing dots and blanks: such a name
    // would not be a file inside the folder.
    if (only_dots)
        out.fill(QLatin1Char('_'));
    if (is_reserved_device_name(out))
        out.prepend(QLatin1Char('_'));
    return shorten(out);
}

bool is_safe_file_name(const QString& name)
{
    return !name.isEmpty() && safe_file_name(name) == name;
}

} // namespace velloria
