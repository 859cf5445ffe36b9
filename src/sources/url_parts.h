#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace velloria {

// An address cut into its five parts exactly as written: nothing is decoded, lower-cased or
// normalised, so a check on the authority part sees what the user or the web site sent
// (a port, a user part, an IDN in any spelling). The scheme alone is lower-cased.
struct UrlParts {
    QString scheme;
    QString netloc; // the authority: user part, host and port, as written
    QString path;
    QString query;
    QString fragment;
};

UrlParts split_url(const QString& url);

// The name=value pairs of a query, percent escapes and "+" decoded; pairs without a value or
// without "=" are left out.
QList<QPair<QString, QString>> parse_query(const QString& query);

// True for a non-empty text of the digits 0 to 9 only (no sign, no blanks, no other scripts).
bool is_ascii_digits(const QString& text);

// `text` without every leading and trailing `c`.
QString strip_chars(const QString& text, QChar c);

} // namespace velloria
