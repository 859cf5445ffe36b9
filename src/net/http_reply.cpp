/*
 * Looks up reply headers by a linear scan and turns a finished reply into one line of text, where
 * a transport failure goes before an error status.
 */
#include "net/http_reply.h"

namespace velloria {

QByteArray HttpReply::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // A missing header and one with an empty value both read as empty; has_header tells them
    // apart.
    return {};
}

bool HttpReply::has_header(QByteArrayView name) const
{
    for (const auto& pair : headers) {
        if (QByteArrayView(pair.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString HttpReply::status_error() const
{
    if (status < 400)
        return {};
    const QString kind = status < 500 ? QStringLiteral("Client Error") : QStringLiteral("Server Error");
    return QStringLiteral("%1 %2: %3").arg(status).arg(kind, reason);
}

QString HttpReply::describe() const
{
    if (error != HttpError::None)
        return error_string;
    return status_error();
}

} // namespace velloria
