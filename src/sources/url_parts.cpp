/*
 * Cuts an address by plain text search, taking off scheme, authority, fragment and query in that
 * order and leaving the rest as the path. The parts are not decoded at that stage; parse_query()
 * does so for the names and values of a query. The functions keep no state between calls.
 */
#include "sources/url_parts.h"

#include <QByteArray>
#include <QUrl>

namespace velloria {

namespace {

bool is_scheme_char(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
}

// Plus signs are replaced before the escapes are decoded, so an escaped one survives: "a+b%2Bc"
// becomes "a b+c".
QString unquote_plus(QString text)
{
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

} // namespace

UrlParts split_url(const QString& input)
{
    // Tabs and line breaks inside an address are dropped, as browsers do, so they cannot hide
    // a different host from the check.
    QString rest;
    rest.reserve(input.size());
    for (const QChar c : input) {
        if (c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            rest.append(c);
    }
    while (!rest.isEmpty() && rest.front().unicode() <= 0x20)
        rest.remove(0, 1);

    UrlParts parts;
    // A scheme needs an ASCII letter first and valid characters up to the colon. Otherwise the
    // colon stays in the text: "1a:b" is all path.
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (colon > 0 && rest.front().isLetter() && rest.front().unicode() < 0x80) {
        bool valid = true;
        for (int i = 0; i < colon; ++i) {
            if (!is_scheme_char(rest.at(i))) {
                valid = false;
                break;
            }
        }
        if (valid) {
            parts.scheme = rest.left(colon).toLower();
            rest = rest.mid(colon + 1);
        }
    }
    if (rest.startsWith(QLatin1String("//"))) {
        // The nearest delimiter ends the authority, whichever it is: "//host?a/b" gives "host".
        // The search starts at 2 to skip the leading slashes.
        int end = rest.size();
        for (const QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const int at = rest.indexOf(delimiter, 2);
            if (at >= 0 && at < end)
                end = at;
        }
        parts.netloc = rest.mid(2, end - 2);
        rest = rest.mid(end);
    }
    // The fragment goes first, because a "?" after "#" belongs to it: "p#a?b" has no query.
    const int hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const int question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    parts.path = rest;
    return parts;
}

QList<QPair<QString, QString>> parse_query(const QString& query)
{
    QList<QPair<QString, QString>> pairs;
    for (const QString& field : query.split(QLatin1Char('&'))) {
        // Only the first "=" separates, so "url=x?a=b" keeps "x?a=b" as its value. Decoding comes
        // after the cuts, which lets an escaped "&" or "=" stay inside a value.
        const int eq = field.indexOf(QLatin1Char('='));
        if (field.isEmpty() || eq < 0)
            continue;
        const QString value = field.mid(eq + 1);
        if (value.isEmpty())
            continue;
        pairs.append({unquote_plus(field.left(eq)), unquote_plus(value)});
    }
    return pairs;
}

bool is_ascii_digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Digits of other scripts are refused, and so is a sign or a blank.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString strip_chars(const QString& text, QChar c)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == c)
        ++begin;
    // Stops at begin, so a text made up only of c gives an empty result.
    while (end > begin && text.at(end - 1) == c)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace velloria
