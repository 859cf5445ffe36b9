/*
 * Shortens addresses for logs and cleans them out of longer messages. The text overload parses
 * first and hands valid addresses to the QUrl overload, which scrub_url also uses for its
 * replacement text.
 */
#include "net/loggable_url.h"

namespace velloria {

QString loggable_url(const QUrl& url)
{
    if (!url.isValid())
        return QStringLiteral("<invalid address>");
    const QUrl stripped = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = stripped.toString();
    // Asks the original address, since the stripped one has lost its query; the dots show that
    // there was one.
    if (url.hasQuery())
        text += QStringLiteral("?...");
    return text;
}

QString loggable_url(const QString& url)
{
    const int cut = url.indexOf(QLatin1Char('?'));
    const QUrl parsed(url);
    if (parsed.isValid())
        return loggable_url(parsed);
    // Unparsable: keep only what comes before a query, and never an "user:password@" part.
    QString head = cut >= 0 ? url.left(cut) + QStringLiteral("?...") : url;
    const int scheme_end = head.indexOf(QStringLiteral("://"));
    const int at = head.indexOf(QLatin1Char('@'));
    if (scheme_end >= 0 && at > scheme_end)
        head = head.left(scheme_end + 3) + head.mid(at + 1);
    return head;
}

QString scrub_url(const QString& text, const QUrl& url)
{
    if (text.isEmpty() || url.isEmpty())
        return text;
    QString out = text;
    const QString safe = loggable_url(url);
    for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString(),
                                url.toString(QUrl::RemoveUserInfo)}) {
        // Replacing an empty text would insert the safe form around every character.
        if (!form.isEmpty())
            out.replace(form, safe);
    }
    return out;
}

} // namespace velloria
